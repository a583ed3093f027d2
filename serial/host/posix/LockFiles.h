#pragma once

#include "LockFolder.h"
#include "ProcessTable.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

// UUCP-style lock files, "LCK..<name>" holding the owner's process id, in the folders serial
// tools use for them. Anybody may write most of those folders, so a file there proves nothing by
// itself: it holds a device only when it names a live process that could have written it and
// that has the device open. Every file is reached through the handle of its judged folder.
class LockFiles {
public:
    // A writer creates the file first and writes its number after. A file that holds no number
    // yet may be such a file halfway written, for this long after this program first saw it,
    // where a serial tool of this user or root could be its writer.
    static constexpr int GraceSeconds = 5;

    struct Found {
        enum class Verdict {
            Hold,    // names a live process that has the device open (or one this user cannot
                     // look into) and that could have written it
            Pending, // no number yet, within the grace
            Stale,   // names an ended process or this one, or no number and past the grace
            Ignored, // names a live process that does not hold the device, or one that could
                     // not have written it, or its owner could not open the device: no hold,
                     // and not ours to remove
        };
        std::shared_ptr<const LockFolder> folder;
        QByteArray name; // "LCK..<name>" inside the folder
        dev_t dev = 0;   // the file as it was judged
        ino_t ino = 0;
        Verdict verdict = Verdict::Ignored;
        qint64 pid = 0; // the number it names, 0 when none can be read
        QString path() const { return folder->pathOf(name); }
    };

    // Whether a process has the device open, as the caller can tell.
    using Opener = std::function<ProcessTable::Opening(qint64 pid)>;
    // The device the files are judged for: its node (mode, owner, group) and its path.
    struct Device {
        struct stat node;
        QByteArray path;
    };

    // The folders, in the order this program makes its own lock file in them.
    static QStringList folders();
    // The names tools give the lock of `devicePath`: the node's own name ("ttyUSB0") and the
    // path below /dev with '/' turned into '_' ("pts_3"), as Qt SerialPort writes it.
    static QStringList names(const QString& devicePath);
    // The name this program gives its own lock file for `devicePath` (the second kind above).
    static QByteArray ownName(const QString& devicePath);
    // Every lock file for any of `devicePaths` in `folders`, judged. `ownHandle` is this
    // program's own claim on the device, when it has one: a file naming this process then holds
    // only through another port of it, which would have kept this claim out.
    static QList<Found> judge(const QList<std::shared_ptr<const LockFolder>>& folders,
                              const QStringList& devicePaths, const Device& device,
                              const Opener& opener, bool claimed);
    // Lock files Qt SerialPort made for a port of this program (under the private name of
    // PrivateLink) that name an ended process: a port ended without its close (killed) leaves
    // them, and no other program would ever look at their names.
    static QList<Found> leftByEndedPorts(const std::shared_ptr<const LockFolder>& folder);
    // Drafts of this program's own lock files ("LTMP.<pid>.<hex>", see OwnLockFile) that a
    // program of this user killed while making one left: their process has ended. Another
    // user's are never among them.
    static QList<Found> draftsLeftBehind(const std::shared_ptr<const LockFolder>& folder);
    // Removes a stale lock file unless someone holds it locked, it is no longer the file
    // judged, or this user may not remove it. True when it is gone.
    static bool removeStale(const Found& found);
};
