#include "SerialHost.h"

#include "HostErrors.h"
#include "HostTty.h"
#include "LockFiles.h"
#include "ProcessTable.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Unix 98 pseudo-terminal slaves: no modem lines, so opening one disturbs nothing.
bool isPseudoTerminal(dev_t rdev) {
    return ::major(rdev) >= 136 && ::major(rdev) <= 143;
}

// Whether the host files the device among its terminals (/sys), without opening it.
// True when the host does not say.
bool filedAsTerminal(dev_t rdev) {
    char link[96];
    std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", ::major(rdev), ::minor(rdev));
    char target[256];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return true;
    target[n] = '\0';
    const char* last = std::strrchr(target, '/');
    return std::strcmp(last ? last + 1 : target, "tty") == 0;
}

bool flockHeldElsewhere(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

enum class Opening { Always, WhereHarmless };

struct Look {
    PortProbe probe;
    int fd = -1; // the probe's handle on the device, while it has one
    QList<LockFiles::Found> lockFiles;
};

PortProbe::Status statusOfPathError(int error, HostError* described) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return PortProbe::Status::Missing;
    case ELOOP:
        return PortProbe::Status::LinkLoop;
    case EACCES:
        return PortProbe::Status::NoPermission;
    default:
        *described = hostError(error);
        return PortProbe::Status::Failed;
    }
}

void look(const QString& path, Opening opening, Look* out) {
    using Status = PortProbe::Status;
    PortProbe& probe = out->probe;
    probe = PortProbe{};
    out->lockFiles.clear();

    struct stat node {};
    if (::stat(QFile::encodeName(path).constData(), &node) != 0) {
        probe.status = statusOfPathError(errno, &probe.error);
        return;
    }
    if (S_ISDIR(node.st_mode)) {
        probe.status = Status::Directory;
        return;
    }
    if (!S_ISCHR(node.st_mode)) {
        probe.status = Status::NotTerminal;
        return;
    }
    probe.device = QFileInfo(path).canonicalFilePath();
    if (probe.device.isEmpty())
        probe.device = path;
    const QByteArray device = QFile::encodeName(probe.device);

    ProcessTable::Openers openers;
    bool scanned = false;
    bool refusedExclusive = false;
    if (out->fd < 0) {
        bool open = opening == Opening::Always || isPseudoTerminal(node.st_rdev);
        if (!open) {
            openers = ProcessTable::openersOf(node.st_rdev, -1);
            scanned = true;
            open = !openers.processes.isEmpty(); // not the first open: the line stays as it is
        }
        if (open) {
            out->fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (out->fd < 0) {
                const int error = errno;
                if (error != EBUSY) {
                    probe.error = hostError(error);
                    switch (probe.error.kind) {
                    case HostError::Kind::AccessDenied:
                        probe.status = Status::NoPermission;
                        break;
                    case HostError::Kind::NotFound:
                        probe.status = Status::Missing;
                        break;
                    default:
                        probe.status = Status::Failed;
                    }
                    return;
                }
                refusedExclusive = true; // the kernel's exclusive mode
            }
        } else {
            if (::faccessat(AT_FDCWD, device.constData(), R_OK | W_OK, AT_EACCESS) != 0) {
                probe.status = Status::NoPermission;
                return;
            }
            if (!filedAsTerminal(node.st_rdev)) {
                probe.status = Status::NotTerminal;
                return;
            }
        }
    }
    if (out->fd >= 0 && !HostTty::isTerminal(out->fd)) {
        probe.status = Status::NotTerminal;
        return;
    }
    if (!scanned)
        openers = ProcessTable::openersOf(node.st_rdev, out->fd);

    const bool exclusive = refusedExclusive || (out->fd >= 0 && HostTty::exclusiveModeSet(out->fd));
    const std::optional<qint64> flockPid = ProcessTable::flockHolder(node.st_dev, node.st_ino);
    const bool flocked = out->fd >= 0 ? flockHeldElsewhere(out->fd) : flockPid.has_value();
    out->lockFiles = LockFiles::judge({path, probe.device}, openers);

    const LockFiles::Found* holdingLock = nullptr;
    const LockFiles::Found* pendingLock = nullptr;
    for (const LockFiles::Found& found : out->lockFiles) {
        if (found.verdict == LockFiles::Found::Verdict::Hold && !holdingLock)
            holdingLock = &found;
        if (found.verdict == LockFiles::Found::Verdict::Pending && !pendingLock)
            pendingLock = &found;
    }

    if (!openers.processes.isEmpty() || flocked || holdingLock) {
        probe.status = Status::Held;
        if (exclusive)
            probe.how = PortProbe::Hold::ExclusiveMode;
        else if (flocked)
            probe.how = PortProbe::Hold::Flock;
        else if (holdingLock)
            probe.how = PortProbe::Hold::LockFile;
        else
            probe.how = PortProbe::Hold::OpenOnly;
        if (probe.how == PortProbe::Hold::Flock && flockPid)
            probe.holder = HostProcess{*flockPid, ProcessTable::commandName(*flockPid)};
        else if (holdingLock &&
                 (probe.how == PortProbe::Hold::LockFile || openers.processes.isEmpty()))
            probe.holder =
                HostProcess{holdingLock->pid, ProcessTable::commandName(holdingLock->pid)};
        else if (!openers.processes.isEmpty())
            probe.holder = openers.processes.first();
        if (holdingLock)
            probe.lockFile = holdingLock->path;
        probe.holderSeen = probe.holder && openers.contains(probe.holder->pid);
        return;
    }
    if (pendingLock) {
        probe.status = Status::LockPending;
        probe.lockFile = pendingLock->path;
        return;
    }
    // Exclusive mode with nobody holding the device: left behind by a holder that ended on a
    // pseudo-terminal whose far end lives on. Where this user may open it anyway (root), the
    // port's own open takes the mode over and its close clears it.
    probe.status = refusedExclusive ? Status::StaleExclusive : Status::Free;
}

void closeHandle(int* fd) {
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

} // namespace

// ---- looking --------------------------------------------------------------------------------

PathKind SerialHost::pathKind(const QString& path) {
    struct stat node {};
    if (::stat(QFile::encodeName(path).constData(), &node) != 0) {
        HostError unused;
        switch (statusOfPathError(errno, &unused)) {
        case PortProbe::Status::LinkLoop:
            return PathKind::LinkLoop;
        case PortProbe::Status::NoPermission:
            return PathKind::NoPermission;
        default:
            return PathKind::Missing;
        }
    }
    if (S_ISDIR(node.st_mode))
        return PathKind::Directory;
    if (!S_ISCHR(node.st_mode) || !filedAsTerminal(node.st_rdev))
        return PathKind::NotTerminal;
    return PathKind::Terminal;
}

PortProbe SerialHost::probe(const QString& path) {
    Look looked;
    look(path, Opening::WhereHarmless, &looked);
    closeHandle(&looked.fd);
    return looked.probe;
}

// ---- an open port's handle ------------------------------------------------------------------

std::optional<qint32> SerialHost::currentRate(SerialHost::Handle handle) {
    return HostTty::currentRate(int(handle));
}

int SerialHost::outputQueued(SerialHost::Handle handle) {
    return HostTty::outputQueued(int(handle));
}

int SerialHost::inputQueued(SerialHost::Handle handle) {
    return HostTty::inputQueued(int(handle));
}

bool SerialHost::hungUp(SerialHost::Handle handle) {
    return HostTty::hungUp(int(handle));
}

bool SerialHost::holdHandle(SerialHost::Handle handle) {
    return ::flock(int(handle), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

void SerialHost::releaseHandle(SerialHost::Handle handle) {
    ::flock(int(handle), LOCK_UN);
}

// ---- one open in progress -------------------------------------------------------------------

struct DeviceClaim::Private {
    QString path;
    Look looked;
};

DeviceClaim::DeviceClaim(const QString& path)
    : d(std::make_unique<Private>()) {
    d->path = path;
    look(path, Opening::Always, &d->looked);
}

DeviceClaim::~DeviceClaim() {
    finish();
}

const PortProbe& DeviceClaim::probe() const {
    return d->looked.probe;
}

const PortProbe& DeviceClaim::probeAgain() {
    look(d->path, Opening::Always, &d->looked);
    return d->looked.probe;
}

std::optional<qint32> DeviceClaim::currentRate() const {
    if (d->looked.fd < 0)
        return std::nullopt;
    return HostTty::currentRate(d->looked.fd);
}

QString DeviceClaim::prepareOpen() {
    for (const LockFiles::Found& found : d->looked.lockFiles) {
        if (found.verdict == LockFiles::Found::Verdict::Stale)
            LockFiles::removeStale(found.path);
    }
    const QString device = d->looked.probe.device;
    const QString qtLock = LockFiles::qtLockPath(device);
    if (qtLock.isEmpty())
        return {};
    struct stat left {};
    if (::lstat(QFile::encodeName(qtLock).constData(), &left) != 0 || d->looked.fd < 0)
        return device;
    // A file that is no hold but not ours to remove sits where Qt SerialPort would make its
    // lock file, and it would refuse the open. Reached through our own handle, the device gets
    // a lock file of another name; the exclusive mode and the flock hold it as usual.
    // The number of this process in the name keeps the lock files of two programs apart.
    const QString alias = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(d->looked.fd);
    return LockFiles::qtLockPath(alias).isEmpty() ? QString() : alias;
}

QStringList DeviceClaim::lockFolders() {
    return LockFiles::folders();
}

void DeviceClaim::finish() {
    closeHandle(&d->looked.fd);
}
