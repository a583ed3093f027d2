#include "OutputFile.h"

#include "PathWalk.h"
#include "TerminationSignals.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using FileRules::Refusal;

namespace {

// How long a write waits on a full pipe before it looks for a termination signal again.
constexpr int WaitSliceMs = 10;

QString kindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return QStringLiteral("a fifo");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

void refuseKind(PathWalk& walk, mode_t mode) {
    walk.refuse(
        Refusal::NotRegular,
        QStringLiteral("%1, not a regular file; a log is a regular file").arg(kindOf(mode)));
}

// Whether `file` is the file standard output or standard error already writes: two writers at
// two offsets of one file would overwrite each other's lines.
bool writtenByOutput(PathWalk& walk, const struct stat& file) {
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat output {};
        if (::fstat(stream, &output) == 0 && output.st_dev == file.st_dev &&
            output.st_ino == file.st_ino) {
            walk.refuse(
                Refusal::SameAsOutput,
                QStringLiteral("the file that standard %1 writes; a log is a file of its own")
                    .arg(stream == STDOUT_FILENO ? QStringLiteral("output")
                                                 : QStringLiteral("error")));
            return true;
        }
    }
    return false;
}

// Opens `name` in the folder open as `folder` (no link there: followName() went through them)
// for appending, made when missing.
int appendIn(PathWalk& walk, int folder, const QByteArray& name) {
    if (name.isEmpty()) {
        refuseKind(walk, S_IFDIR);
        return -1;
    }
    // A fifo or a device is refused before it is opened: opening one may wait or act.
    struct stat seen {};
    if (::fstatat(folder, name.constData(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(seen.st_mode) && !S_ISLNK(seen.st_mode)) {
        refuseKind(walk, seen.st_mode);
        return -1;
    }
    // No link is followed here and nothing waits: what stands at the name now (it may have
    // changed since the look above) is judged again by its handle.
    const int handle = ::openat(
        folder, name.constData(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (handle >= 0)
        return handle;
    const int number = errno;
    if (number == ELOOP)
        walk.refuse(Refusal::ForeignLink,
                    QStringLiteral("a symbolic link appeared while the log was opened"));
    else if (number == ENXIO || number == EISDIR)
        refuseKind(walk, number == EISDIR ? S_IFDIR : S_IFIFO);
    else
        walk.refuse(Refusal::Failed, hostErrorText(number));
    return -1;
}

// Opens the kernel's link `name` in `folder` (/proc/self/fd/1) through itself, for appending:
// only what it names, and only a regular file.
int appendThroughKernelLink(PathWalk& walk, int folder, const QByteArray& name) {
    const int look = ::openat(folder, name.constData(), O_PATH | O_CLOEXEC);
    struct stat seen {};
    if (look < 0 || ::fstat(look, &seen) != 0) {
        walk.refuse(Refusal::Failed, hostErrorText(errno));
        if (look >= 0)
            ::close(look);
        return -1;
    }
    ::close(look);
    if (!S_ISREG(seen.st_mode)) {
        refuseKind(walk, seen.st_mode);
        return -1;
    }
    if (writtenByOutput(walk, seen))
        return -1;
    const int handle =
        ::openat(folder, name.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0)
        walk.refuse(Refusal::Failed, hostErrorText(errno));
    return handle;
}

// The file opened as `handle` in `folder`, judged by its handle: a regular file that may be
// written there, and not the file standard output or standard error already writes.
bool mayLogTo(PathWalk& walk, int folder, int handle) {
    struct stat opened {};
    if (::fstat(handle, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        refuseKind(walk, opened.st_mode);
        return false;
    }
    return walk.mayWrite(folder, opened) && !writtenByOutput(walk, opened);
}

int openLog(PathWalk& walk, const QByteArray& path) {
    const PathWalk::Split parts = PathWalk::split(path);
    int folder = walk.openFolder(parts.folder);
    if (folder < 0)
        return -1;
    QByteArray name = parts.name;
    bool kernelLink = false;
    int handle = -1;
    if (walk.followName(&folder, &name, &kernelLink))
        handle =
            kernelLink ? appendThroughKernelLink(walk, folder, name) : appendIn(walk, folder, name);
    if (handle >= 0 && !mayLogTo(walk, folder, handle)) {
        ::close(handle);
        handle = -1;
    }
    ::close(folder);
    return handle;
}

} // namespace

// A pipe whose reader has gone, or a file over the size limit, fails the write instead of
// ending the program where it stands (port held, lines half written).
void OutputFile::failWritesInsteadOfSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
    });
}

OutputFile::OutputFile(qintptr handle, bool owned)
    : m_handle(handle)
    , m_owned(owned) {
    failWritesInsteadOfSignals();
    struct stat seen {};
    m_mayWait = ::fstat(int(handle), &seen) != 0 || !S_ISREG(seen.st_mode);
}

OutputFile::~OutputFile() {
    if (m_owned && m_handle >= 0)
        ::close(int(m_handle));
}

std::unique_ptr<OutputFile> OutputFile::standardOutput() {
    return std::unique_ptr<OutputFile>(new OutputFile(STDOUT_FILENO, false));
}

std::unique_ptr<OutputFile> OutputFile::standardError() {
    return std::unique_ptr<OutputFile>(new OutputFile(STDERR_FILENO, false));
}

std::unique_ptr<OutputFile> OutputFile::appendTo(const QString& path, Refusal* refusal,
                                                 QString* error) {
    PathWalk walk;
    const int handle = openLog(walk, QFile::encodeName(path));
    *refusal = walk.refusal();
    *error = walk.error();
    if (handle < 0)
        return nullptr;
    ::fcntl(handle, F_SETFL, O_APPEND); // a regular file: writes may wait for the disk
    return std::unique_ptr<OutputFile>(new OutputFile(handle, true));
}

OutputFile::Result OutputFile::write(const char* data, std::size_t size, QString* error,
                                     const std::function<void()>& whileWaiting) {
    std::size_t done = 0;
    while (done < size) {
        // Wait in slices: a pipe nobody reads or a terminal stopped with Ctrl+S must not keep
        // the program from ending when it is asked to. A stream that takes the bytes at once
        // gets them even then, so a log keeps every line that was printed before the signal.
        // A regular file never waits on a reader: it is written without the look.
        if (m_mayWait) {
            pollfd ready{int(m_handle), POLLOUT, 0};
            const int polled = ::poll(&ready, 1, WaitSliceMs);
            if (polled == 0 || (polled < 0 && errno == EINTR)) {
                if (TerminationSignals::pending() != 0)
                    return Result::Interrupted;
                if (whileWaiting)
                    whileWaiting();
                continue;
            }
        }
        // Past a full pipe's first free place at most a pipe's atomic block fits without waiting.
        const std::size_t block =
            m_mayWait ? std::min<std::size_t>(size - done, PIPE_BUF) : size - done;
        const ssize_t written = ::write(int(m_handle), data + done, block);
        if (written > 0) {
            done += std::size_t(written);
            continue;
        }
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        const int number = written < 0 ? errno : EIO;
        *error = hostErrorText(number);
        return number == EPIPE ? Result::Closed : Result::Failed;
    }
    return Result::Written;
}
