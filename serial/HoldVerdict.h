#pragma once

#include "PortProbe.h"

#include <QList>
#include <QString>

#include <optional>

// What a look at a device found about the holds on it, before they are weighed.
struct HoldFacts {
    bool exclusiveMode = false;    // the kernel's exclusive mode is set (the look never sets it)
    bool refusedExclusive = false; // the device refused this user's open for that mode
    bool flocked = false;          // another handle holds a flock on the device
    std::optional<HostProcess> flockHolder;    // whose, when the host tells
    std::optional<HostProcess> lockFileHolder; // the process a lock file that holds names
    QString lockFile;                          // that lock file
    QString pendingLockFile;                   // a lock file a writer may still be filling
    QList<HostProcess> openers;                // other processes that keep the device open
};

// Weighs the holds: Held (how, and by whom as far as the host tells), LockPending,
// StaleExclusive or Free. The strongest hold names the way: exclusive mode, then flock, then
// lock file, then a plain open; the holder is the process behind that way.
PortProbe holdVerdict(const HoldFacts& facts);
