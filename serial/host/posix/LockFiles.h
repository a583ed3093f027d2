#pragma once

#include "ProcessTable.h"

#include <QList>
#include <QString>
#include <QStringList>

// UUCP-style lock files, "LCK..<name>" holding the owner's process id, in the folders serial
// tools use for them. Anybody may write most of those folders, so a file there proves nothing by
// itself: it holds a device only when it names a live process that could have written it and
// that has the device open.
class LockFiles {
public:
    // A writer creates the file first and writes its number after; a file without a readable
    // number younger than this may be such a file halfway written.
    static constexpr int GraceSeconds = 5;

    struct Found {
        enum class Verdict {
            Hold,    // names a live process that has the device open (or one this user cannot
                     // look into) and that could have written it
            Pending, // no readable number yet, younger than the grace
            Stale,   // names an ended process or this one, or nothing readable for long
            Ignored, // names a live process that does not hold the device, or one that could
                     // not have written it: no hold, and not ours to remove
        };
        QString path;
        Verdict verdict = Verdict::Ignored;
        qint64 pid = 0; // the number it names, 0 when none can be read
    };

    // The folders, in the order Qt SerialPort tries them.
    static QStringList folders();
    // The names tools give the lock of `devicePath`: the node's own name ("ttyUSB0") and the
    // path below /dev with '/' turned into '_' ("pts_3"), as Qt SerialPort writes it.
    static QStringList names(const QString& devicePath);
    // Every lock file for any of `devicePaths`, judged against who has the device open.
    static QList<Found> judge(const QStringList& devicePaths, const ProcessTable::Openers& openers);
    // Removes a stale lock file unless someone holds it locked, it changed meanwhile, or this
    // user may not remove it. True when it is gone.
    static bool removeStale(const QString& path);
    // The lock file Qt SerialPort makes when it opens `systemLocation`; empty when no folder
    // would take one.
    static QString qtLockPath(const QString& systemLocation);
};
