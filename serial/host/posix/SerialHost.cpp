/*
 * Tells what a path leads to, whether its serial device is free or held and by whom, and answers
 * questions about an open port's handle. A probe first resolves and checks each path, then
 * searches the process list once for all remaining devices, and last gathers the signs of a holder
 * into facts that holdVerdict() turns into a status. Handles opened on the way stay open until the
 * end, when they are closed together.
 */
#include "SerialHost.h"

#include "DeviceLook.h"
#include "HoldVerdict.h"
#include "HostTty.h"
#include "LockFiles.h"
#include "LockFolder.h"
#include "ProcessTable.h"

#include <QFile>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace DeviceLook;

// ---- looking --------------------------------------------------------------------------------

PathKind SerialHost::pathKind(const QString& path) {
    // stat follows links, so the answer concerns the final target; a dangling link comes out as
    // Missing.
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
    // A character device alone is not enough: its device number must also be filed as a terminal.
    if (!S_ISCHR(node.st_mode) || !filedAsTerminal(node.st_rdev))
        return PathKind::NotTerminal;
    return PathKind::Terminal;
}

PortProbe SerialHost::probe(const QString& path) {
    // Safe to take the first entry, as the list form returns one probe per path, in the same
    // order.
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
        // A refusal because of exclusive mode is itself a sign of a holder, so that device goes on
        // to the verdict without a handle. Other failures end its look here.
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
            // Opened before the process list is read, so its handle has to be in ownHandles or
            // this process would count as an opener.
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
    // Pointers into `ones`, which is not resized after its creation. With three paths and the
    // second done, looked holds entries 0 and 2, and openers[1] belongs to the third path.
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
        // Without a handle and without any opener seen, the device stays closed and is judged from
        // the remaining facts.
        if (one.fd < 0 && !one.facts.refusedExclusive &&
            !openers[qsizetype(i)].processes.isEmpty()) {
            openAndJudge(one);
            if (one.done)
                continue;
        }
        HoldFacts& facts = one.facts;
        // Without a handle this is false, and exclusive mode shows only through refusedExclusive.
        facts.exclusiveMode = one.fd >= 0 && HostTty::exclusiveModeSet(one.fd);
        // Looking takes no lock, not even for a moment: a program taking the device now would
        // take this look for a holder.
        noteFlockHolder(one.node, openers[qsizetype(i)], &facts);
        // The pointer difference recovers the entry's place in `paths`, since `looked` skips
        // finished ones.
        noteLockFiles(folders, paths[qsizetype(&one - ones.data())], one.node, one.fd, false,
                      &facts);
        // Run after the lock checks because it waits a little; brief openers drop out, and this
        // look's own handle is left out.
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
        // Covers finished entries too, as judgeHandle() may have turned one down after it was
        // opened.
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
