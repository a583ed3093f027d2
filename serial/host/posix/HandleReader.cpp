#include "SerialHost.h"

#include "HostTty.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

struct HandleReader::Private {
    int fd = -1;
    int wakeFd = -1; // a counter: wake() adds, the wait that notices it takes all
};

HandleReader::HandleReader(SerialHost::Handle handle)
    : d(std::make_unique<Private>()) {
    if (handle < 0)
        return;
    d->fd = ::fcntl(int(handle), F_DUPFD_CLOEXEC, 0);
    if (d->fd < 0)
        return;
    // Non-blocking: poll says when to read, and a read never waits for more than has come.
    const int flags = ::fcntl(d->fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(d->fd, F_SETFL, flags | O_NONBLOCK);
    // The port's own handle may be open for writing only; the device takes bytes in all the same.
    struct termios line {};
    if (::tcgetattr(d->fd, &line) == 0 && !(line.c_cflag & CREAD)) {
        line.c_cflag |= CREAD;
        ::tcsetattr(d->fd, TCSANOW, &line);
    }
    d->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HandleReader::~HandleReader() {
    if (d->fd >= 0)
        ::close(d->fd);
    if (d->wakeFd >= 0)
        ::close(d->wakeFd);
}

bool HandleReader::valid() const {
    return d->fd >= 0 && d->wakeFd >= 0;
}

HandleReader::Result HandleReader::waitAndRead(char* into, qint64 size, qint64* got) {
    *got = 0;
    for (;;) {
        pollfd watch[2] = {{d->fd, POLLIN, 0}, {d->wakeFd, POLLIN, 0}};
        if (::poll(watch, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return Result::Failed;
        }
        if (watch[1].revents & POLLIN) {
            eventfd_t count = 0;
            ::eventfd_read(d->wakeFd, &count);
            return Result::Woken;
        }
        if (watch[0].revents & POLLNVAL)
            return Result::Failed;
        if (!(watch[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(d->fd, into, size_t(size));
        if (n > 0) {
            *got = n;
            return Result::Bytes;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue; // woken for nothing
        // A terminal read without a minimum says 0 for "nothing now" as well as for a hang-up.
        if (n == 0 && !HostTty::hungUp(d->fd))
            continue;
        return Result::Failed; // hang-up or a device error
    }
}

qint64 HandleReader::readNow(char* into, qint64 size) {
    for (;;) {
        const ssize_t n = ::read(d->fd, into, size_t(size));
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return 0;
        // A terminal read without a minimum says 0 for "nothing now" as well as for a hang-up.
        if (n == 0 && !HostTty::hungUp(d->fd))
            return 0;
        return -1;
    }
}

qint64 HandleReader::queued() const {
    return HostTty::inputQueued(d->fd);
}

void HandleReader::wake() {
    if (d->wakeFd >= 0)
        ::eventfd_write(d->wakeFd, 1);
}
