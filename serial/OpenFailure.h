#pragma once

#include "PortProbe.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Turns what the host said about a failed open into the exception the operator sees. `name` is
// the port as messages name it (PortDirectory::portName), `device` the path it maps to.
class OpenFailure {
public:
    // A failure of the host.
    [[noreturn]] static void raise(const HostError& error, const QString& device);
    // Throws unless the probe found the device free. A device in use gives EAlreadyOpen, which
    // names the holder.
    static void unlessFree(const PortProbe& probe, const QString& name, const QString& device);
    // The user may not open `device`.
    [[noreturn]] static void permissionDenied(const QString& device);
    // The device (or the program) refuses line rate `rate`.
    [[noreturn]] static void rateRefused(qint32 rate, const QString& device);
    static QString rateRefusedMessage(qint32 rate, const QString& device);
    // No folder of `folders` takes a lock file.
    [[noreturn]] static void noLockFolder(const QString& name, const QStringList& folders);
};
