#include "PortLock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Where lock files live on the distributions in use (several of these are links to one another).
const char* const LockDirectories[] = {
    "/run/lock",  "/var/lock", "/var/lock/lockdev", "/var/spool/locks", "/var/spool/uucp",
    "/etc/locks", "/tmp",      "/var/tmp",
};

enum class Owner { None, Alive, Dead };

// Lock files hold the owner's process id: as text ("%10d\n" or Qt's "pid\napp\nhost\n"), or in
// the old binary form as a native 4-byte integer.
Owner ownerOf(const QString& lockPath) {
    QFile file(lockPath);
    if (!file.open(QIODevice::ReadOnly))
        return file.exists() ? Owner::Alive : Owner::None; // unreadable: assume it is meant
    const QByteArray content = file.read(128);
    long pid = 0;
    const QByteArray firstLine = content.left(content.indexOf('\n')).trimmed();
    bool isText = false;
    if (!firstLine.isEmpty())
        pid = firstLine.toLong(&isText);
    if (!isText && content.size() == 4) {
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        pid = binary;
    } else if (!isText) {
        return Owner::Alive; // not a form we know: leave it to whoever wrote it
    }
    if (pid <= 0)
        return Owner::Dead;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
        return Owner::Alive;
    return Owner::Dead;
}

QStringList lockPaths(const QStringList& devicePaths) {
    QStringList names;
    for (const QString& device : devicePaths) {
        for (const QString& name : PortLock::lockNames(device)) {
            if (!names.contains(name))
                names.append(name);
        }
    }
    QStringList paths;
    for (const char* directory : LockDirectories) {
        for (const QString& name : names)
            paths.append(QLatin1String(directory) + QLatin1String("/LCK..") + name);
    }
    return paths;
}

} // namespace

QStringList PortLock::lockNames(const QString& devicePath) {
    QStringList names{QFileInfo(devicePath).fileName()};
    const QString devPrefix = QStringLiteral("/dev/");
    if (devicePath.startsWith(devPrefix)) {
        QString below = devicePath.mid(devPrefix.size());
        below.replace(QLatin1Char('/'), QLatin1Char('_'));
        if (!names.contains(below))
            names.append(below);
    }
    return names;
}

bool PortLock::heldByLockFile(const QStringList& devicePaths) {
    for (const QString& path : lockPaths(devicePaths)) {
        if (ownerOf(path) == Owner::Alive)
            return true;
    }
    return false;
}

void PortLock::removeStaleLockFiles(const QStringList& devicePaths) {
    for (const QString& path : lockPaths(devicePaths)) {
        if (ownerOf(path) == Owner::Dead)
            QFile::remove(path);
    }
}

bool PortLock::lockHandle(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

bool PortLock::flockHeldElsewhere(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}
