/*
 * Turns what a probe of a port found into a kind for programs and a phrase for people. The list
 * overload probes all paths in one call and hands each result to the single-path overload, which
 * probes nothing itself. Only for a missing path does that one look at the file system directly,
 * to tell a dangling link from no device.
 */
#include "PortStatus.h"

#include "DeviceAccess.h"
#include "SerialHost.h"

#include <QFileInfo>

PortStatus PortStatus::of(const QString& devicePath, const PortProbe& probe) {
    using Kind = PortStatus::Kind;
    using Status = PortProbe::Status;
    switch (probe.status) {
    case Status::Free:
        // Not knowing the holder is kept apart from being free: the device is there, but another
        // program may still have it open.
        if (!probe.holderKnown)
            return {Kind::NotKnown,
                    QStringLiteral("present; whether another program has it open is not known")};
        return {Kind::Free, QStringLiteral("free")};
    case Status::Held:
        return {Kind::Held, QStringLiteral("held by %1").arg(probe.describeHold())};
    case Status::LockPending:
        return {Kind::Held,
                QStringLiteral("being locked (%1 holds no number yet)").arg(probe.lockFile)};
    case Status::StaleExclusive:
        return {Kind::NotPermitted,
                QStringLiteral("no permission (exclusive mode left behind by a program that "
                               "has ended)")};
    case Status::NoPermission: {
        // When the probe names no device, the path asked for stands in for it.
        const QString device = probe.device.isEmpty() ? devicePath : probe.device;
        return {Kind::NotPermitted,
                QStringLiteral("no permission (%1; %2)")
                    .arg(DeviceAccess::owners(device), DeviceAccess::fix(device))};
    }
    case Status::Missing:
        // Said as found: the name is only shown here, nothing is opened through it.
        if (QFileInfo(devicePath).isSymLink())
            return {Kind::Unusable, QStringLiteral("missing (a link to nothing)")};
        return {Kind::Unusable, QStringLiteral("missing (no such device)")};
    case Status::NotTerminal:
        return {Kind::Unusable, QStringLiteral("not a serial device")};
    case Status::Directory:
        return {Kind::Unusable, QStringLiteral("a directory, not a serial device")};
    case Status::LinkLoop:
        return {Kind::Unusable, QStringLiteral("a loop of links, not a serial device")};
    case Status::Failed:
        // Leaves the switch for the last return, where the probe's own error text becomes the
        // status.
        break;
    }
    return {Kind::Unusable, probe.error.description};
}

QList<PortStatus> PortStatus::of(const QStringList& devicePaths) {
    const QList<PortProbe> probes = SerialHost::probe(devicePaths);
    QList<PortStatus> statuses;
    // Paths and probes are paired by index, so there must be one probe for each path, in the same
    // order.
    for (qsizetype i = 0; i < devicePaths.size(); ++i)
        statuses.append(of(devicePaths[i], probes[i]));
    return statuses;
}
