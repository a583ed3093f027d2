#pragma once

#include "PortProbe.h"

#include <QList>
#include <QSet>

#include <optional>
#include <sys/types.h>

// The host's running programs as /proc shows them to this user: who has a device open, who is
// alive, under which user ids it runs.
class ProcessTable {
public:
    struct Openers {
        QList<HostProcess> processes; // have the device open, each once
        QSet<qint64> flocking;        // of those, the ones whose handle on it holds a flock
        QSet<qint64> unseen;          // processes whose handles this user may not look at
        bool contains(qint64 pid) const;
    };

    enum class Opening { Opens, DoesNot, Unseen };

    // Processes with the character device `rdev` open through any handle, leaving out handle
    // `ownHandle` of this process (the look's own). Several threads share the process list, so
    // that the look keeps up with a machine of many processes; each process's handles are read
    // once.
    static Openers openersOf(dev_t rdev, int ownHandle);
    // The same for several devices in one pass over the process list: one entry per device of
    // `rdevs`, in that order, leaving out this process's handles `ownHandles`.
    static QList<Openers> openersOf(const QList<dev_t>& rdevs, const QSet<int>& ownHandles);
    // Whether process `pid` has `rdev` open (leaving out `ownHandle` of this process).
    static Opening opens(qint64 pid, dev_t rdev, int ownHandle);
    // Of `openers`, those that keep the device open: a program that only looked (a port being
    // listed, another program that just failed to take the device) closes it again at once,
    // and is no holder. Waits a short while for them.
    static QList<HostProcess> keeping(const QList<HostProcess>& openers, dev_t rdev, int ownHandle);
    // Alive and not a zombie.
    static bool alive(qint64 pid);
    static QString commandName(qint64 pid);
    // Real, effective, saved and file-system user ids; empty when the host does not tell.
    static QList<uid_t> userIds(qint64 pid);
    // Its real, effective, saved and file-system group ids and its supplementary groups.
    static QList<gid_t> groupIds(qint64 pid);
    // The process that took a flock on the file (`dev`, `ino`), from the host's lock table. It
    // may have ended since: the lock lives on with the handle in the children it passed to.
    static std::optional<qint64> flockTaker(dev_t dev, ino_t ino);
};
