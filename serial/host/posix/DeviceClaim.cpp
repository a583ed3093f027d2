#include "DeviceClaim.h"

#include "ClaimStop.h"
#include "DeviceLook.h"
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
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

using namespace DeviceLook;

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
