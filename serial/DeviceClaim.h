#pragma once

#include "PortProbe.h"
#include "SerialHost.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class ClaimStop;

// The holds this program takes on a device before its port opens it, kept while the port is
// open: its own handle on the device with a flock, and its own lock file. They are taken first,
// so that of programs racing for the device exactly one gets it; only then does it look for
// programs that had the device open before (a look that reads every process's handles, slow on
// a machine of many processes: run the claim beside the window's thread). The claim's handle
// also keeps the device open between the look and the port's own open, so that no close in
// between is the device's last (the last close drops DTR, which resets many boards).
class DeviceClaim {
public:
    // Takes the holds on what `path` leads to and looks who else holds it. Blocks. Lock files
    // are looked for and made in `lockFolders` (those of lockFolders() unless told). Another
    // thread may end the claim's waits through `stop`: the claim then holds nothing.
    explicit DeviceClaim(const QString& path);
    DeviceClaim(const QString& path, const QStringList& lockFolders);
    DeviceClaim(const QString& path, std::shared_ptr<ClaimStop> stop);
    ~DeviceClaim(); // releases every hold
    DeviceClaim(const DeviceClaim&) = delete;
    DeviceClaim& operator=(const DeviceClaim&) = delete;

    // Free when this claim holds the device; otherwise who holds it, or why it cannot be had.
    const PortProbe& probe() const;
    // Looks again, after the port's own open was refused.
    const PortProbe& probeAgain();
    // For a claim that holds the device: whether any lock folder takes files from this user.
    // This program's lock file is made in the first that does, unless a file that is no hold
    // but not this user's to remove sits at its name. Lock files that name an ended process,
    // this one, or nothing readable past the grace were removed first (never a file that names
    // a live process, never one this user may not remove).
    bool lockFolderWritable() const;
    // The rate the device runs at now (for a port opened at rate 0).
    std::optional<qint32> currentRate() const;
    // The name under which the port's own open reaches the device this claim holds: a name no
    // other user can guess or plant a lock file for. Empty when none can be made.
    QString openName();
    // The port has its own handle on the device (or its open failed): that name goes.
    void opened();
    // The claim's own handle on the device, open for as long as the claim (-1: none). A port
    // may read the device through it while its line only writes.
    SerialHost::Handle handle() const;
    // The folders lock files are looked for and made in, in the order they are tried.
    static QStringList lockFolders();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
