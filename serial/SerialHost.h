#pragma once

#include "PortProbe.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The host's side of a serial port: the facts about a device that Qt SerialPort does not give.
// These calls, and the holds a port takes on a device (DeviceClaim.h), are defined in one folder
// per host (host/posix/, host/win/); nothing else of the serial core talks to the host.

// What a device path is, seen without opening anything.
enum class PathKind { Terminal, Missing, NoPermission, Directory, LinkLoop, NotTerminal };

class SerialHost {
public:
    // A port's open handle, as QSerialPort::handle() gives it.
    using Handle = qintptr;

    // ---- looking ------------------------------------------------------------------------------
    // What `path` leads to; opens nothing.
    static PathKind pathKind(const QString& path);
    // Who holds `path` now; changes nothing. A device is opened (and closed again) only where
    // that cannot disturb its line: a pseudo-terminal, or a device some process has open
    // already. Listing many ports this way resets no board.
    static PortProbe probe(const QString& path);
    // The same for several paths, with one pass over the host's processes for all of them.
    static QList<PortProbe> probe(const QStringList& paths);

    // ---- an open port's handle ------------------------------------------------------------------
    // The device's current output rate in bits per second (also non-standard rates).
    static std::optional<qint32> currentRate(Handle handle);
    // Bytes handed to the driver that have not left the machine yet; 0 when the device cannot
    // tell (a pseudo-terminal forwards at once).
    static int outputQueued(Handle handle);
    // Bytes the driver has received that nobody has read yet.
    static int inputQueued(Handle handle);
    // True when the device behind the handle is gone: unplugged, or the far end of a
    // pseudo-terminal closed.
    static bool hungUp(Handle handle);
};
