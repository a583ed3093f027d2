#include "DeviceHolder.h"

#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

DeviceHolder::DeviceHolder(const QString& devicePath, Way way)
    : DeviceHolder(devicePath, way, Plan{}) {}

DeviceHolder::DeviceHolder(const QString& devicePath, Way way, const Plan& plan) {
    const QByteArray path = QFile::encodeName(devicePath); // prepared before fork
    const QByteArray lockFile = QFile::encodeName(plan.lockFile);
    int ready[2];
    int release[2];
    // Closed on exec: a program the test starts later (zeltorctl) must not keep the child alive
    // by holding the end whose close releases it.
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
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
        if (plan.flocksAfter > 0) {
            // Each processor keeps a list of its own; the host lists them one after another.
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(::sched_getcpu(), &one);
            if (::sched_setaffinity(0, sizeof one, &one) != 0)
                ok = 0;
        }
        if (way == Way::PathOnly) {
            fd = ::open(path.constData(), O_PATH);
            if (fd < 0)
                ok = 0;
        } else if (way != Way::Nothing) {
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
        for (int i = 0; ok && i < plan.flocksAfter; ++i) {
            // Made, locked and unlinked at once: the lock lives with the handle, nothing stays.
            char name[64];
            std::snprintf(name, sizeof name, "/tmp/zeltor-flock-%d-%d", int(::getpid()), i);
            const int other = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
            if (other < 0 || ::flock(other, LOCK_EX | LOCK_NB) != 0)
                ok = 0;
            ::unlink(name);
        }
        pid_t holder = ::getpid();
        if (ok && plan.handOver) {
            holder = ::fork();
            if (holder < 0)
                ok = 0;
            if (holder != 0) {
                char report[1 + sizeof(pid_t)] = {ok};
                std::memcpy(report + 1, &holder, sizeof holder);
                (void)!::write(ready[1], report, sizeof report);
                ::_exit(0); // releases nothing: the heir has every handle
            }
            holder = ::getpid();
        }
        char report[1 + sizeof(pid_t)] = {ok};
        std::memcpy(report + 1, &holder, sizeof holder);
        (void)!::write(ready[1], report, sizeof report);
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
    m_takerPid = m_pid;
    char report[1 + sizeof(pid_t)] = {};
    m_holds =
        m_pid > 0 && ::read(ready[0], report, sizeof report) == sizeof report && report[0] == 1;
    ::close(ready[0]);
    pid_t holder = 0;
    std::memcpy(&holder, report + 1, sizeof holder);
    if (m_holds && holder != m_pid) { // handed over: the taker has ended
        ::waitpid(m_pid, nullptr, 0);
        m_pid = holder;
        m_ownChild = false;
    }
}

void DeviceHolder::kill() {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    if (m_ownChild) {
        ::waitpid(m_pid, nullptr, 0);
    } else {
        // Its end shows once whoever adopted it reaps it, or as a zombie until then.
        for (int tries = 0; tries < 5000 && ::kill(m_pid, 0) == 0; ++tries) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
            if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z "))
                break;
            ::usleep(1000);
        }
    }
    m_pid = -1;
}

DeviceHolder::~DeviceHolder() {
    if (m_release >= 0)
        ::close(m_release);
    if (m_pid > 0 && m_ownChild)
        ::waitpid(m_pid, nullptr, 0);
}

pid_t DeviceHolder::deadPid() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}
