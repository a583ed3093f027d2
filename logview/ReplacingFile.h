#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

struct stat;

#ifdef _WIN32
class QSaveFile;
#endif

// A file written beside a chosen name and renamed over it once complete, so a failure never
// leaves half a file. The folder is opened once and every step goes through its handle: what
// stands at the name is judged as it is, never through a link. A link there that belongs
// neither to the user nor to the folder's owner may have been planted by another user (as in
// /tmp): it is refused and nothing is written, as the kernel refuses to follow such links in
// sticky folders. Any other link is replaced by the file, never written through.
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
    QString errorString() const { return m_error; }

private:
#ifndef _WIN32
    // Judges what stands at the chosen name now (through the folder's handle); a refusal fails.
    bool nameMayBeReplaced(struct stat* existing, bool* exists);
#endif
    void fail(const QString& reason);
    void failErrno(int error);
    void abandon();

    QString m_path;
    QString m_error;
#ifdef _WIN32
    QSaveFile* m_file = nullptr;
#else
    int m_folder = -1;
    int m_fd = -1;
    QByteArray m_name;
    QByteArray m_temporary;
#endif
};
