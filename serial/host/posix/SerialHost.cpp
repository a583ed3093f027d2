#include "SerialHost.h"

#include "ClaimStop.h"
#include "DeviceClaim.h"
#include "HoldVerdict.h"
#include "HostErrors.h"
#include "HostTty.h"
#include "LockFiles.h"
#include "LockFolder.h"
#include "OwnLockFile.h"
#include "PrivateLink.h"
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

#include <chrono>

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

// What a path leads to, before anything is opened: the device node, or why there is none.
struct Node {
    struct stat info {};
    QString device; // the node the path resolves to
};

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
    return probe(QStringList{path}).first();
}

QList<PortProbe> SerialHost::probe(const QStringList& paths) {
    struct One {
        PortProbe probe;
        Node node;
        HoldFacts facts;
        int fd = -1;
        bool done = false; // the path leads to no device that can be looked at
    };
    std::vector<One> ones(std::size_t(paths.size()));
    // A device is opened only where that cannot disturb its line: a pseudo-terminal now, a
    // device some process has open already (so this close is not its last) after the pass.
    const auto openAndJudge = [](One& one) {
        one.fd = openDevice(one.node.device, &one.probe, &one.facts);
        if (one.fd < 0 && !one.facts.refusedExclusive)
            one.done = true;
        else if (one.fd >= 0 && !judgeHandle(one.fd, &one.node, &one.probe))
            one.done = true;
    };
    QSet<int> ownHandles;
    for (std::size_t i = 0; i < ones.size(); ++i) {
        One& one = ones[i];
        if (!reach(paths[qsizetype(i)], &one.node, &one.probe)) {
            one.done = true;
            continue;
        }
        if (isPseudoTerminal(one.node.info.st_rdev)) {
            openAndJudge(one);
        } else if (::faccessat(AT_FDCWD, QFile::encodeName(one.node.device).constData(),
                               R_OK | W_OK, AT_EACCESS) != 0) {
            one.probe.status = PortProbe::Status::NoPermission;
            one.done = true;
        } else if (!filedAsTerminal(one.node.info.st_rdev)) {
            one.probe.status = PortProbe::Status::NotTerminal;
            one.done = true;
        }
        if (one.fd >= 0)
            ownHandles.insert(one.fd);
    }
    // One pass over the process list for every device, each process's handles read once.
    QList<dev_t> rdevs;
    std::vector<One*> looked;
    for (One& one : ones) {
        if (one.done)
            continue;
        rdevs.append(one.node.info.st_rdev);
        looked.push_back(&one);
    }
    const QList<ProcessTable::Openers> openers = ProcessTable::openersOf(rdevs, ownHandles);
    const auto folders = LockFolder::openAll(LockFiles::folders());
    for (std::size_t i = 0; i < looked.size(); ++i) {
        One& one = *looked[i];
        if (one.fd < 0 && !one.facts.refusedExclusive &&
            !openers[qsizetype(i)].processes.isEmpty()) {
            openAndJudge(one);
            if (one.done)
                continue;
        }
        HoldFacts& facts = one.facts;
        facts.exclusiveMode = one.fd >= 0 && HostTty::exclusiveModeSet(one.fd);
        // Looking takes no lock, not even for a moment: a program taking the device now would
        // take this look for a holder.
        noteFlockHolder(one.node, openers[qsizetype(i)], &facts);
        noteLockFiles(folders, paths[qsizetype(&one - ones.data())], one.node, one.fd, false,
                      &facts);
        facts.openers =
            ProcessTable::keeping(openers[qsizetype(i)].processes, one.node.info.st_rdev, one.fd);
        const PortProbe verdict = holdVerdict(facts);
        one.probe.status = verdict.status;
        one.probe.how = verdict.how;
        one.probe.holder = verdict.holder;
        one.probe.holderSeen = verdict.holderSeen;
        one.probe.lockFile = verdict.lockFile;
    }
    QList<PortProbe> probes;
    for (One& one : ones) {
        closeHandle(&one.fd);
        probes.append(one.probe);
    }
    return probes;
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

// ---- one open in progress -------------------------------------------------------------------

struct DeviceClaim::Private {
    QString path;
    QStringList folderPaths;
    Node node;
    PortProbe probe;
    int fd = -1; // the claim's handle on the device, flock()ed while the device is claimed
    QList<std::shared_ptr<const LockFolder>> folders;
    std::unique_ptr<OwnLockFile> lockFile;
    bool lockFolderWritable = false;
    std::unique_ptr<PrivateLink> link;
    // May end the waits from another thread.
    std::shared_ptr<ClaimStop> stop = std::make_shared<ClaimStop>();

    void take();
    bool takeLockFile(HoldFacts* facts);
    void release();
    void settle(const HoldFacts& facts);
};

void DeviceClaim::Private::settle(const HoldFacts& facts) {
    const PortProbe verdict = holdVerdict(facts);
    probe.status = verdict.status;
    probe.how = verdict.how;
    probe.holder = verdict.holder;
    probe.holderSeen = verdict.holderSeen;
    probe.lockFile = verdict.lockFile;
    if (!probe.isFree())
        release();
}

void DeviceClaim::Private::release() {
    link.reset();
    lockFile.reset();
    closeHandle(&fd);
}

void DeviceClaim::Private::take() {
    probe = PortProbe{};
    node = Node{};
    if (!reach(path, &node, &probe))
        return;
    HoldFacts facts;
    fd = openDevice(node.device, &probe, &facts);
    if (fd < 0) {
        if (!facts.refusedExclusive)
            return;
        // Someone holds it in exclusive mode, or left that mode behind: who, if anyone.
        const ProcessTable::Openers openers = ProcessTable::openersOf(node.info.st_rdev, -1);
        noteFlockHolder(node, openers, &facts);
        noteLockFiles(LockFolder::openAll(folderPaths), path, node, -1, false, &facts);
        noteOpeners(node, openers, -1, &facts);
        settle(facts);
        return;
    }
    if (!judgeHandle(fd, &node, &probe)) {
        release();
        return;
    }
    // The first hold: of programs taking the device at once, one gets the flock. The others
    // let go at once, so that the one does not count them as holders.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        release();
        facts.flocked = true;
        noteFlockHolder(node, ProcessTable::openersOf(node.info.st_rdev, -1), &facts);
        settle(facts);
        return;
    }
    facts.exclusiveMode = HostTty::exclusiveModeSet(fd);
    const bool lockFileTaken = takeLockFile(&facts);
    if (stop->stopped()) {
        release();
        probe.status = PortProbe::Status::Failed; // nobody asks any more
        return;
    }
    if (!lockFileTaken) {
        settle(facts);
        return;
    }
    // Now that nobody else can take it: did anybody have it before?
    noteOpeners(node, ProcessTable::openersOf(node.info.st_rdev, fd), fd, &facts);
    settle(facts);
}

bool DeviceClaim::Private::takeLockFile(HoldFacts* facts) {
    using Verdict = LockFiles::Found::Verdict;
    folders = LockFolder::openAll(folderPaths);
    const QByteArray name = LockFiles::ownName(node.device);
    // A lock file that names a live holder ends the claim. One that a writer may still be
    // filling gets its grace; one that is stale goes, where this user may remove it.
    for (int round = 0;; ++round) {
        HoldFacts found;
        const QList<LockFiles::Found> files = noteLockFiles(folders, path, node, fd, true, &found);
        if (found.lockFileHolder) {
            facts->lockFileHolder = found.lockFileHolder;
            facts->lockFile = found.lockFile;
            return false;
        }
        if (!found.pendingLockFile.isEmpty()) {
            if (stop->waitFor(std::chrono::milliseconds(50)))
                return false;
            continue;
        }
        for (const LockFiles::Found& file : files) {
            if (file.verdict == Verdict::Stale)
                LockFiles::removeStale(file);
        }
        if (round == 0) {
            for (const auto& folder : folders) {
                for (const LockFiles::Found& file : LockFiles::leftByEndedPorts(folder))
                    LockFiles::removeStale(file);
                for (const LockFiles::Found& file : LockFiles::draftsLeftBehind(folder))
                    LockFiles::removeStale(file);
            }
        }
        lockFolderWritable = false;
        bool taken = false;
        for (const auto& folder : folders) {
            if (!folder->writable())
                continue;
            lockFolderWritable = true;
            OwnLockFile::Result result = OwnLockFile::Result::Failed;
            lockFile = OwnLockFile::make(folder, name, &result);
            if (lockFile)
                return true;
            taken = taken || result == OwnLockFile::Result::Taken;
        }
        // Someone made one since it was judged: judge it too, a few times at most. A file that
        // is no hold and not ours to remove only means this program's own cannot be made.
        if (!taken || round >= 3)
            return true;
    }
}

DeviceClaim::DeviceClaim(const QString& path)
    : DeviceClaim(path, LockFiles::folders()) {}

DeviceClaim::DeviceClaim(const QString& path, const QStringList& lockFolders)
    : d(std::make_unique<Private>()) {
    d->path = path;
    d->folderPaths = lockFolders;
    d->take();
}

DeviceClaim::DeviceClaim(const QString& path, std::shared_ptr<ClaimStop> stop)
    : d(std::make_unique<Private>()) {
    d->path = path;
    d->folderPaths = LockFiles::folders();
    if (stop)
        d->stop = std::move(stop);
    d->take();
}

DeviceClaim::~DeviceClaim() {
    d->release();
}

const PortProbe& DeviceClaim::probe() const {
    return d->probe;
}

const PortProbe& DeviceClaim::probeAgain() {
    d->release();
    d->take();
    return d->probe;
}

bool DeviceClaim::lockFolderWritable() const {
    return d->lockFolderWritable;
}

std::optional<qint32> DeviceClaim::currentRate() const {
    if (d->fd < 0)
        return std::nullopt;
    return HostTty::currentRate(d->fd);
}

QString DeviceClaim::openName() {
    if (d->fd < 0)
        return {};
    if (!d->link)
        d->link = PrivateLink::to(d->fd);
    return d->link ? d->link->path() : QString();
}

void DeviceClaim::opened() {
    d->link.reset();
}

SerialHost::Handle DeviceClaim::handle() const {
    return d->fd;
}

QStringList DeviceClaim::lockFolders() {
    return LockFiles::folders();
}
