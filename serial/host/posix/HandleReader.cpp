#include "HandleReader.h"

#include "HostTty.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

struct HandleReader::Private {
    int fd = -1;
    int wakeFd = -1; // a counter: wake() adds, the wait that notices it takes all
    int waitFd = -1; // an epoll set of both, made once: a wait per group costs no set-up
};

HandleReader::HandleReader(SerialHost::Handle handle)
    : d(std::make_unique<Private>()) {
    if (handle < 0)
        return;
    d->fd = ::fcntl(int(handle), F_DUPFD_CLOEXEC, 0);
    if (d->fd < 0)
        return;
    // Non-blocking: the wait says when to read, and a read never waits for more than has come.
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
    if (d->wakeFd < 0)
        return;
    d->waitFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (d->waitFd < 0)
        return;
    epoll_event device{};
    device.events = EPOLLIN;
    device.data.fd = d->fd;
    epoll_event woken{};
    woken.events = EPOLLIN;
    woken.data.fd = d->wakeFd;
    if (::epoll_ctl(d->waitFd, EPOLL_CTL_ADD, d->fd, &device) != 0 ||
        ::epoll_ctl(d->waitFd, EPOLL_CTL_ADD, d->wakeFd, &woken) != 0) {
        ::close(d->waitFd);
        d->waitFd = -1;
    }
}

HandleReader::~HandleReader() {
    if (d->fd >= 0)
        ::close(d->fd);
    if (d->wakeFd >= 0)
        ::close(d->wakeFd);
    if (d->waitFd >= 0)
        ::close(d->waitFd);
}

bool HandleReader::valid() const {
    return d->fd >= 0 && d->wakeFd >= 0 && d->waitFd >= 0;
}

HandleReader::Result HandleReader::waitAndRead(char* into, qint64 size, qint64* got) {
    *got = 0;
    for (;;) {
        epoll_event ready[2];
        const int count = ::epoll_wait(d->waitFd, ready, 2, -1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Result::Failed;
        }
        bool device = false;
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.fd == d->wakeFd) {
                eventfd_t times = 0;
                ::eventfd_read(d->wakeFd, &times);
                return Result::Woken;
            }
            device = device || (ready[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR));
        }
        if (!device)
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

SerialHost::Handle HandleReader::handle() const {
    return d->fd;
}

qint64 HandleReader::queued() const {
    return HostTty::inputQueued(d->fd);
}

void HandleReader::wake() {
    if (d->wakeFd >= 0)
        ::eventfd_write(d->wakeFd, 1);
}
