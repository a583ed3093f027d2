#include "HostTty.h"

// The termios2 form carries the rate as a number, so a rate that is not one of the B* constants
// reads back as it is. It clashes with <termios.h>, so this file includes only the kernel's form.
#include <asm/termbits.h>
#include <poll.h>
#include <sys/ioctl.h>

#ifndef TIOCGEXCL
#define TIOCGEXCL _IOR('T', 0x40, int)
#endif

std::optional<qint32> HostTty::currentRate(int fd) {
    struct termios2 line {};
    if (::ioctl(fd, TCGETS2, &line) != 0 || line.c_ospeed == 0 || line.c_ospeed > 0x7fffffffU)
        return std::nullopt;
    return static_cast<qint32>(line.c_ospeed);
}

int HostTty::outputQueued(int fd) {
    int count = 0;
    return ::ioctl(fd, TIOCOUTQ, &count) == 0 ? count : 0;
}

int HostTty::inputQueued(int fd) {
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

bool HostTty::exclusiveModeSet(int fd) {
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

bool HostTty::hungUp(int fd) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, 0) < 0)
        return false;
    return (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool HostTty::isTerminal(int fd) {
    struct termios2 line {};
    return ::ioctl(fd, TCGETS2, &line) == 0;
}
