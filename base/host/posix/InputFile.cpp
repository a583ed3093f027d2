#include "InputFile.h"

#include "PathWalk.h"
#include "TerminationSignals.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a read waits on a quiet pipe before it looks for a termination signal again.
constexpr int WaitSliceMs = 10;

} // namespace

InputFile::InputFile(qintptr handle, bool owned)
    : m_handle(handle)
    , m_owned(owned) {}

InputFile::~InputFile() {
    if (m_owned && m_handle >= 0)
        ::close(int(m_handle));
}

std::unique_ptr<InputFile> InputFile::open(const QString& path, QString* error) {
    if (path == QLatin1String("-"))
        return std::unique_ptr<InputFile>(new InputFile(STDIN_FILENO, false));
    // Reached by the file rules (another user's link never says what is read), and opened
    // without waiting: a fifo's open would otherwise wait, deaf, for a writer.
    PathWalk walk;
    const PathWalk::Split parts = PathWalk::split(QFile::encodeName(path));
    int folder = walk.openFolder(parts.folder);
    QByteArray name = parts.name.isEmpty() ? QByteArray(".") : parts.name;
    bool kernelLink = false;
    int handle = -1;
    if (folder >= 0 && walk.followName(&folder, &name, &kernelLink)) {
        handle =
            ::openat(folder, name.constData(),
                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (kernelLink ? 0 : O_NOFOLLOW));
        if (handle < 0)
            walk.refuse(FileRules::Refusal::Failed, hostErrorText(errno));
    }
    if (folder >= 0)
        ::close(folder);
    if (handle < 0) {
        *error = walk.error();
        return nullptr;
    }
    struct stat seen {};
    if (::fstat(handle, &seen) == 0 && S_ISDIR(seen.st_mode)) {
        ::close(handle);
        *error = hostErrorText(EISDIR);
        return nullptr;
    }
    return std::unique_ptr<InputFile>(new InputFile(handle, true));
}

InputFile::Result InputFile::read(char* buffer, std::size_t capacity, std::size_t* got,
                                  QString* error, const std::function<bool()>& stop) {
    *got = 0;
    for (;;) {
        if (TerminationSignals::pending() != 0 || (stop && stop()))
            return Result::Interrupted;
        // A read only once the file has something: a quiet pipe must not keep the program from
        // ending when it is asked to. (Standard input's blocking mode is shared: left alone.)
        pollfd ready{int(m_handle), POLLIN, 0};
        const int polled = ::poll(&ready, 1, WaitSliceMs);
        if (polled == 0 || (polled < 0 && errno == EINTR))
            continue;
        const ssize_t n = ::read(int(m_handle), buffer, capacity);
        if (n > 0) {
            *got = std::size_t(n);
            return Result::Data;
        }
        if (n == 0)
            return Result::End;
        if (errno == EINTR || errno == EAGAIN)
            continue;
        *error = hostErrorText(errno);
        return Result::Failed;
    }
}
