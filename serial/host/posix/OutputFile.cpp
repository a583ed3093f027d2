#include "OutputFile.h"

#include "TerminationSignals.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a write waits on a full pipe before it looks for a termination signal again.
constexpr int WaitSliceMs = 10;
// Links followed one after another before the chain counts as a loop (as the host's own limit).
constexpr int MostLinks = 40;

QString hostText(int number) {
    return QString::fromLocal8Bit(std::strerror(number));
}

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

QString userName(uid_t user) {
    char buffer[4096];
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QStringLiteral("%1 (%2)").arg(user).arg(QString::fromLocal8Bit(found->pw_name));
    return QString::number(user);
}

struct Split {
    QByteArray folder; // "." when the name has none
    QByteArray name;   // empty when the path ends in "/"
};

Split split(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {".", path};
    return {slash == 0 ? QByteArray("/") : path.left(slash), path.mid(slash + 1)};
}

// Refuses the link `name` in `folder` (seen as `seen`; a folder `onTheWay` to the log, or the
// log's own name) unless it is the user's own: the same rule
// as the host's for links in shared folders, made strict, so that only a link of the user's own
// says where the log goes. Else gives its target.
bool followable(int folder, const QByteArray& name, bool onTheWay, const struct stat& seen,
                int& linksLeft, QByteArray* target, OutputFile::Refusal* refusal, QString* error) {
    using Refusal = OutputFile::Refusal;
    if (seen.st_uid != ::geteuid()) {
        *refusal = Refusal::ForeignLink;
        *error = QStringLiteral("%1a symbolic link made by user %2, not by you; a log is appended "
                                "through a link only when it is your own")
                     .arg(onTheWay ? QFile::decodeName(name) + QStringLiteral(" on the way is ")
                                   : QString(),
                          userName(seen.st_uid));
        return false;
    }
    if (linksLeft-- == 0) {
        *refusal = Refusal::Failed;
        *error = hostText(ELOOP);
        return false;
    }
    target->resize(qsizetype(seen.st_size > 0 ? seen.st_size : 4096) + 1);
    const ssize_t length =
        ::readlinkat(folder, name.constData(), target->data(), size_t(target->size()));
    if (length < 0 || length >= target->size()) {
        *refusal = Refusal::Failed;
        *error = hostText(length < 0 ? errno : ENAMETOOLONG);
        return false;
    }
    target->truncate(length);
    return true;
}

// Opens the folder `path` (from `start`, or from the root when it begins with "/") one name at a
// time, each link on the way judged by followable(). -1 when refused.
int openFolder(int start, const QByteArray& path, int& linksLeft, OutputFile::Refusal* refusal,
               QString* error) {
    int folder = ::openat(path.startsWith('/') ? AT_FDCWD : start, path.startsWith('/') ? "/" : ".",
                          O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& name : path.split('/')) {
        if (folder < 0)
            break;
        if (name.isEmpty() || name == ".")
            continue;
        struct stat seen {};
        int next = -1;
        if (::fstatat(folder, name.constData(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(seen.st_mode)) {
            QByteArray target;
            if (!followable(folder, name, true, seen, linksLeft, &target, refusal, error)) {
                ::close(folder);
                return -1;
            }
            next = openFolder(folder, target, linksLeft, refusal, error);
            if (next < 0 && *refusal != OutputFile::Refusal::None) {
                ::close(folder);
                return -1;
            }
        } else {
            next =
                ::openat(folder, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        ::close(folder);
        folder = next;
    }
    if (folder < 0 && *refusal == OutputFile::Refusal::None) {
        *refusal = OutputFile::Refusal::Failed;
        *error = QStringLiteral("the folder %1: %2").arg(QFile::decodeName(path), hostText(errno));
    }
    return folder;
}

// Opens `name` in the folder open as `folder` for appending; the caller closes `folder`.
int appendIn(int folder, const QByteArray& name, int linksLeft, OutputFile::Refusal* refusal,
             QString* error) {
    using Refusal = OutputFile::Refusal;
    struct stat seen {};
    if (::fstatat(folder, name.constData(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(seen.st_mode)) {
            QByteArray target;
            if (!followable(folder, name, false, seen, linksLeft, &target, refusal, error))
                return -1;
            const Split next = split(target);
            const int nextFolder = openFolder(folder, next.folder, linksLeft, refusal, error);
            if (nextFolder < 0)
                return -1;
            const int handle = appendIn(nextFolder, next.name, linksLeft, refusal, error);
            ::close(nextFolder);
            return handle;
        }
        if (!S_ISREG(seen.st_mode)) {
            *refusal = Refusal::NotRegular;
            *error = QStringLiteral("%1, not a regular file; a log is a regular file")
                         .arg(kindOf(seen.st_mode));
            return -1;
        }
    }
    if (name.isEmpty()) {
        *refusal = Refusal::NotRegular;
        *error = QStringLiteral("a folder, not a regular file; a log is a regular file");
        return -1;
    }
    // No link is followed here and nothing waits: what stands at the name now (it may have
    // changed since the look above) is judged again by its handle.
    const int handle = ::openat(
        folder, name.constData(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (handle < 0) {
        const int number = errno;
        if (number == ELOOP) {
            *refusal = Refusal::ForeignLink;
            *error = QStringLiteral("a symbolic link appeared while the log was opened");
        } else if (number == ENXIO || number == EISDIR) {
            *refusal = Refusal::NotRegular;
            *error =
                QStringLiteral("%1, not a regular file; a log is a regular file")
                    .arg(number == EISDIR ? QStringLiteral("a folder") : QStringLiteral("a fifo"));
        } else {
            *refusal = Refusal::Failed;
            *error = hostText(number);
        }
        return -1;
    }
    struct stat opened {};
    if (::fstat(handle, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(handle);
        *refusal = Refusal::NotRegular;
        *error = QStringLiteral("%1, not a regular file; a log is a regular file")
                     .arg(kindOf(opened.st_mode));
        return -1;
    }
    ::fcntl(handle, F_SETFL, O_APPEND); // a regular file: writes may wait for the disk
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

std::unique_ptr<OutputFile> OutputFile::appendTo(const QString& path, Refusal* refusal,
                                                 QString* error) {
    *refusal = Refusal::None;
    const Split parts = split(QFile::encodeName(path));
    int linksLeft = MostLinks;
    const int folder = openFolder(AT_FDCWD, parts.folder, linksLeft, refusal, error);
    if (folder < 0)
        return nullptr;
    const int handle = appendIn(folder, parts.name, linksLeft, refusal, error);
    ::close(folder);
    if (handle < 0)
        return nullptr;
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
        *error = hostText(written < 0 ? errno : EIO);
        return Result::Failed;
    }
    return Result::Written;
}
