#include "HoldVerdict.h"

namespace {

bool among(const QList<HostProcess>& processes, qint64 pid) {
    for (const HostProcess& process : processes) {
        if (process.pid == pid)
            return true;
    }
    return false;
}

} // namespace

PortProbe holdVerdict(const HoldFacts& facts) {
    using Status = PortProbe::Status;
    using Hold = PortProbe::Hold;
    PortProbe probe;
    const bool lockFileHolds = facts.lockFileHolder.has_value();
    if (!facts.openers.isEmpty() || facts.flocked || lockFileHolds) {
        probe.status = Status::Held;
        if (facts.exclusiveMode || facts.refusedExclusive)
            probe.how = Hold::ExclusiveMode;
        else if (facts.flocked)
            probe.how = Hold::Flock;
        else if (lockFileHolds)
            probe.how = Hold::LockFile;
        else
            probe.how = Hold::OpenOnly;
        if (probe.how == Hold::Flock && facts.flockHolder)
            probe.holder = facts.flockHolder;
        else if (lockFileHolds && (probe.how == Hold::LockFile || facts.openers.isEmpty()))
            probe.holder = facts.lockFileHolder;
        else if (!facts.openers.isEmpty())
            probe.holder = facts.openers.first();
        else if (facts.flockHolder)
            probe.holder = facts.flockHolder;
        if (lockFileHolds)
            probe.lockFile = facts.lockFile;
        probe.holderSeen = probe.holder && among(facts.openers, probe.holder->pid);
        return probe;
    }
    if (!facts.pendingLockFile.isEmpty()) {
        probe.status = Status::LockPending;
        probe.lockFile = facts.pendingLockFile;
        return probe;
    }
    // Exclusive mode with nobody holding the device: left behind by a holder that ended on a
    // pseudo-terminal whose far end lives on. Where this user may open it anyway (root), the
    // port's own open takes the mode over and its close clears it.
    probe.status = facts.refusedExclusive ? Status::StaleExclusive : Status::Free;
    return probe;
}
