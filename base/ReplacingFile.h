#pragma once

#include <QString>

#include <cstddef>
#include <memory>

// A file written beside a chosen name and renamed over it once complete, so a failure never
// leaves half a file. The path's folder is reached by FileRules, each name judged as it stands
// (a link on the way followed only when it is the user's own or the system's), and every step
// goes through that folder's handle. What stands at the chosen name is replaced, never written
// through: a link there that another user made is refused and nothing is written, as is
// another user's file in a sticky folder (as /tmp); a replaced file keeps its permissions only
// when it was the user's own.
class ReplacingFile {
public:
    explicit ReplacingFile(const QString& path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Each step false with the reason in errorString(); after a failure the file is abandoned.
    bool open();
    bool write(const char* data, std::size_t size);
    // Makes the file durable and puts it in place of the chosen name.
    bool commit();
    QString errorString() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
