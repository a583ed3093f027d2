/*
 * Words a probe's hold as a phrase that follows "is in use by": first who holds the device, then
 * how.
 */
#include "PortProbe.h"

QString PortProbe::describeHold() const {
    // A pending lock file or a stale exclusive mode also gives an empty text, not just a free
    // device.
    if (status != Status::Held)
        return {};
    // The pid is filled in before the name, so a "%1" within a program's name stays as it is.
    const QString who =
        holder ? (holder->name.isEmpty()
                      ? QStringLiteral("process %1").arg(holder->pid)
                      : QStringLiteral("process %1 (%2)").arg(holder->pid).arg(holder->name))
               : QStringLiteral("a process this user cannot see");
    switch (how) {
    case Hold::ExclusiveMode:
        return who + QStringLiteral(", which has the device open in exclusive mode");
    case Hold::LockFile:
        if (!holderSeen) // another user's process: its lock file is all that shows
            return who + QStringLiteral(", which holds the lock file %1").arg(lockFile);
        return who +
               QStringLiteral(", which has the device open and its lock file %1").arg(lockFile);
    case Hold::Flock:
        return who + QStringLiteral(", which holds a flock on the device");
    case Hold::OpenOnly:
    case Hold::None:
        break;
    }
    return who + QStringLiteral(", which has the device open without a lock");
}
