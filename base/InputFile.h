#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <memory>

// A file the program reads in blocks (a script, a replies file), or standard input: read
// without waiting for ever, so that a termination signal is honoured while a pipe stays quiet
// or a fifo has no writer yet.
class InputFile {
public:
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // "-" is standard input. The path is walked by FileRules, as a log's is: a symbolic link is
    // followed only when it is the user's own or the system's (/dev/stdin), so another user's
    // link never decides which file is read. Nothing when the file cannot be opened, with
    // `error` in words.
    static std::unique_ptr<InputFile> open(const QString& path, QString* error);

    enum class Result { Data, End, Failed, Interrupted };
    // Reads up to `capacity` bytes into `buffer` (`got` says how many). Interrupted: a
    // termination signal came (TerminationSignals::pending() tells which), or `stop`, asked
    // while the file has nothing to read, said true (a reader on a thread of its own that is to
    // end). A read of a Windows console waits for its line without asking.
    Result read(char* buffer, std::size_t capacity, std::size_t* got, QString* error,
                const std::function<bool()>& stop = {});

private:
    explicit InputFile(qintptr handle, bool owned); // a descriptor, or a Windows handle
    qintptr m_handle;
    bool m_owned;
};
