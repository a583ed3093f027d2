#include "DeviceHolder.h"

#include <QFile>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

DeviceHolder::DeviceHolder(const QString& devicePath, Way way)
    : DeviceHolder(devicePath, way, Plan{}) {}

DeviceHolder::DeviceHolder(const QString& devicePath, Way way, const Plan& plan) {
    const QByteArray path = QFile::encodeName(devicePath); // prepared before fork
    const QByteArray lockFile = QFile::encodeName(plan.lockFile);
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0)
        return;
    if (::pipe(release) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only what a separate program would have: not the test's end of its pseudo-terminals
        // (whoever holds a master plays that device).
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != ready[1] && fd != release[0])
                ::close(fd);
        }
        char ok = 1;
        int fd = -1;
        if (plan.userId >= 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(plan.userId)) != 0 ||
             ::setuid(uid_t(plan.userId)) != 0))
            ok = 0;
        if (way != Way::Nothing) {
            fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0)
                ok = 0;
            else if (way == Way::Exclusive && ::ioctl(fd, TIOCEXCL) != 0)
                ok = 0;
            else if (way == Way::Flock && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
                ok = 0;
        }
        if (ok && !lockFile.isEmpty()) {
            char text[16];
            const int length = std::snprintf(text, sizeof text, "%10lld\n",
                                             plan.lockPid ? plan.lockPid : (long long)::getpid());
            const int lock = ::open(lockFile.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (lock < 0 || ::write(lock, text, size_t(length)) != length)
                ok = 0;
            if (lock >= 0)
                ::close(lock);
        }
        (void)!::write(ready[1], &ok, 1);
        char byte;
        (void)!::read(release[0], &byte, 1); // returns when the parent closes its end
        // A real device leaves exclusive mode at its last close; a pseudo-terminal's slave lives
        // on while the master is open, so leave it explicitly, as a well-behaved tool does.
        if (way == Way::Exclusive && fd >= 0)
            ::ioctl(fd, TIOCNXCL);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    char ok = 0;
    m_holds = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
}

void DeviceHolder::kill() {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

DeviceHolder::~DeviceHolder() {
    if (m_release >= 0)
        ::close(m_release);
    if (m_pid > 0)
        ::waitpid(m_pid, nullptr, 0);
}

pid_t DeviceHolder::deadPid() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}
