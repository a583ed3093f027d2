#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct PortProbe;

// Whether this user could open a port's device now, found without disturbing its line.
struct PortStatus {
    enum class Kind { Free, Held, NotPermitted, Unusable, NotKnown };
    Kind kind = Kind::Free;
    // "free", "held by process 1234 (minicom), which has the device open in exclusive mode",
    // "no permission (owner root, group dialout, rw-rw----; add the user to ...)", ...
    QString text;

    // One for each of `devicePaths`, looked at in one pass over the host's processes.
    static QList<PortStatus> of(const QStringList& devicePaths);
    // The status a probe of `devicePath` found.
    static PortStatus of(const QString& devicePath, const PortProbe& probe);
};
