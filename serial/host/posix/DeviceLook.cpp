#include "DeviceLook.h"

#include "HostErrors.h"
#include "HostTty.h"
#include "LockFolder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace DeviceLook {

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

bool reach(const QString& path, Node* node, PortProbe* probe) {
    using Status = PortProbe::Status;
    if (::stat(QFile::encodeName(path).constData(), &node->info) != 0) {
        probe->status = statusOfPathError(errno, &probe->error);
        return false;
    }
    if (S_ISDIR(node->info.st_mode)) {
        probe->status = Status::Directory;
        return false;
    }
    if (!S_ISCHR(node->info.st_mode)) {
        probe->status = Status::NotTerminal;
        return false;
    }
    node->device = QFileInfo(path).canonicalFilePath();
    if (node->device.isEmpty())
        node->device = path;
    probe->device = node->device;
    return true;
}

// Opens the device for reading and writing without making it the controlling terminal and
// without waiting for carrier. -1 and the probe's status on failure; EBUSY (the kernel's
// exclusive mode) is no failure here but a fact.
int openDevice(const QString& device, PortProbe* probe, HoldFacts* facts) {
    using Status = PortProbe::Status;
    const int fd =
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    const int error = errno;
    if (error == EBUSY) {
        facts->refusedExclusive = true;
        return -1;
    }
    probe->error = hostError(error);
    switch (probe->error.kind) {
    case HostError::Kind::AccessDenied:
        probe->status = Status::NoPermission;
        break;
    case HostError::Kind::NotFound:
        probe->status = Status::Missing;
        break;
    default:
        probe->status = Status::Failed;
    }
    return -1;
}

// The handle is on a terminal; what it is open on replaces what the path said (the path may
// have been changed meanwhile).
bool judgeHandle(int fd, Node* node, PortProbe* probe) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || !HostTty::isTerminal(fd)) {
        probe->status = PortProbe::Status::NotTerminal;
        return false;
    }
    node->info = opened;
    return true;
}

// Whether another handle holds a flock on the device, and whose it is: a live process whose
// handle on the device holds it, as far as this user can see. The host's lock table names the
// process that took it, which may have ended while a child it passed the handle to lives on.
void noteFlockHolder(const Node& node, const ProcessTable::Openers& openers, HoldFacts* facts) {
    const std::optional<qint64> taker =
        ProcessTable::flockTaker(node.info.st_dev, node.info.st_ino);
    if (!taker && openers.flocking.isEmpty())
        return;
    facts->flocked = true;
    std::optional<HostProcess> holder;
    for (const HostProcess& process : openers.processes) {
        if (!openers.flocking.contains(process.pid))
            continue;
        if (!holder || (taker && process.pid == *taker))
            holder = process;
    }
    if (!holder && taker && ProcessTable::alive(*taker))
        holder = HostProcess{*taker, ProcessTable::commandName(*taker)}; // its handles unseen
    if (!holder && !openers.processes.isEmpty())
        holder = openers.processes.first();
    facts->flockHolder = holder;
}

// Lock files that hold go into `facts`; the rest are returned for the caller to act on.
QList<LockFiles::Found> noteLockFiles(const QList<std::shared_ptr<const LockFolder>>& folders,
                                      const QString& path, const Node& node, int ownHandle,
                                      bool claimed, HoldFacts* facts) {
    const dev_t rdev = node.info.st_rdev;
    QList<LockFiles::Found> found = LockFiles::judge(
        folders, {path, node.device}, {node.info, QFile::encodeName(node.device)},
        [&](qint64 pid) { return ProcessTable::opens(pid, rdev, ownHandle); }, claimed);
    for (const LockFiles::Found& file : found) {
        if (file.verdict == LockFiles::Found::Verdict::Hold && !facts->lockFileHolder) {
            facts->lockFileHolder = HostProcess{file.pid, ProcessTable::commandName(file.pid)};
            facts->lockFile = file.path();
        }
        if (file.verdict == LockFiles::Found::Verdict::Pending && facts->pendingLockFile.isEmpty())
            facts->pendingLockFile = file.path();
    }
    return found;
}

// Processes that had the device open before and keep it, leaving out this program's handle.
void noteOpeners(const Node& node, const ProcessTable::Openers& openers, int ownHandle,
                 HoldFacts* facts) {
    facts->openers = ProcessTable::keeping(openers.processes, node.info.st_rdev, ownHandle);
}

void closeHandle(int* fd) {
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

} // namespace DeviceLook
