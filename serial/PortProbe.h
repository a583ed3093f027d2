#pragma once

#include "HostError.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// A running program of the host.
struct HostProcess {
    qint64 pid = 0;
    QString name; // its command name; empty when the host does not tell
};

// Who holds a device, and how, as far as this user can see.
struct PortProbe {
    enum class Status {
        Free,           // nobody else holds it
        Held,           // a live process holds it: `how`, `holder`
        LockPending,    // a lock file may be being written right now (`lockFile`)
        StaleExclusive, // exclusive mode left behind, nobody holds it, and this user may not
                        // open it anyway
        NoPermission,
        Missing,
        NotTerminal, // a fifo, a plain file, a device that is no terminal
        Directory,
        LinkLoop,
        Failed, // another failure of the host (`error`)
    };
    enum class Hold {
        None,
        ExclusiveMode, // the kernel's exclusive mode, set by a process that has it open
        LockFile,      // a lock file naming a live process that has it open
        Flock,         // flock() on the device
        OpenOnly,      // just open, without any lock
    };

    Status status = Status::Free;
    Hold how = Hold::None;
    std::optional<HostProcess> holder; // when the host names one
    bool holderSeen = false;           // this user could see the holder's handles on the device
    // False where the host cannot tell whether another program has a free-looking device open
    // without opening it (Windows: only an open tells, and it sets the lines of a free port).
    bool holderKnown = true;
    QString device;   // the device node the path leads to, when it leads to one
    QString lockFile; // the lock file that holds it, or is being written
    HostError error;  // for Failed

    bool isFree() const { return status == Status::Free; }
    // "process 1234 (cat), which has the device open" and the like; empty when free.
    QString describeHold() const;
};
