#pragma once

#include <QString>
#include <QStringList>

// The conventions by which Linux serial tools mark a device as taken, besides the kernel's
// exclusive mode: UUCP-style lock files (LCK..<name> holding the owner's process id) in the
// usual lock directories, and flock() on the device itself.
class PortLock {
public:
    // The lock file names tools use for `devicePath`: the node's own name ("ttyUSB0") and the
    // path below /dev with '/' turned into '_' ("pts_3"), as Qt SerialPort writes it.
    static QStringList lockNames(const QString& devicePath);

    // True when a lock file for any of `devicePaths` names a process that is alive.
    static bool heldByLockFile(const QStringList& devicePaths);
    // Removes lock files for `devicePaths` whose owner has died (best effort): a stale lock
    // must not keep the port from opening.
    static void removeStaleLockFiles(const QStringList& devicePaths);

    // flock(LOCK_EX|LOCK_NB) on an open handle; false when another holder has the device.
    static bool lockHandle(int fd);
    // True when another open file of the device holds a flock; leaves nothing locked.
    static bool flockHeldElsewhere(int fd);
};
