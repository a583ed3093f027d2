#pragma once

#include "FileRules.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <memory>

// A stream the program writes its lines to: standard output, or a log file appended to. Writes
// never cut a program off: a closed pipe (no SIGPIPE), a full disk or a file too large is a
// failure told in words, and a request to end (a termination signal) stops a write that waits
// on a full pipe or a stopped terminal.
class OutputFile {
public:
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Standard output as it was handed over; its blocking mode is left alone (it is shared).
    static std::unique_ptr<OutputFile> standardOutput();
    // Standard error, the same way (the program's messages; a console gets them as text).
    static std::unique_ptr<OutputFile> standardError();

    // Why a log path is not taken.
    using Refusal = FileRules::Refusal;
    // Opens `path` for appending (made when missing), judging each name by what it is and not
    // by what it says, by FileRules: a symbolic link, at the name or as a folder on the way, is
    // followed only when it is the user's own or the system's (so a link that another user
    // planted in a shared folder never redirects the log), and the file at the end must be a
    // regular file, opened without waiting (a fifo never holds the program up), not another
    // user's file in a sticky folder, and not the file standard output or standard error writes.
    // Nothing when refused, with `refusal` and `error` in words.
    static std::unique_ptr<OutputFile> appendTo(const QString& path, Refusal* refusal,
                                                QString* error);

    enum class Result { Written, Failed, Closed, Interrupted };
    // Writes all of `size` bytes. Failed: `error` says why in words. Closed: the same for a
    // pipe whose reader has gone (`head` has read its lines). Interrupted: a termination signal
    // came while the write waited (TerminationSignals::pending() tells which). While it waits
    // on a full pipe or a stopped terminal, `whileWaiting` runs every few milliseconds (on
    // hosts where the wait is made in slices): a program that must keep reading a line while
    // its output is held up does it there.
    Result write(const char* data, std::size_t size, QString* error,
                 const std::function<void()>& whileWaiting = {});

    // From the start of the program on, a closed pipe and a file over the size limit fail the
    // write that meets them (told in words) instead of ending the program by a signal, also
    // before the first stream is opened. A program calls it first thing.
    static void failWritesInsteadOfSignals();

private:
    explicit OutputFile(qintptr handle, bool owned); // a descriptor, or a Windows handle
    qintptr m_handle;
    bool m_owned;
    bool m_mayWait = true; // a pipe or a terminal, not a regular file
};
