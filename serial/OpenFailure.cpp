/*
 * Sorts a host error or a probe's verdict into the exception whose message the operator reads.
 * unlessFree() handles what the look at the device found and passes a Failed probe on to raise(),
 * which goes by the kind of host error. Both send refused permissions through permissionDenied(),
 * and failures that have only a text to tell end in inOut() as EInOutError.
 */
#include "OpenFailure.h"

#include "DeviceAccess.h"

#include "SerialExceptions.h"

namespace {

[[noreturn]] void inOut(const QString& message) {
    throw EInOutError(message.toStdString());
}

} // namespace

void OpenFailure::raise(const HostError& error, const QString& device) {
    // The cases need no break because each throws or calls a [[noreturn]] function; a helper that
    // could return would fall into the next case.
    switch (error.kind) {
    case HostError::Kind::AccessDenied:
        permissionDenied(device);
    case HostError::Kind::Busy:
        throw EAlreadyOpen();
    case HostError::Kind::NotFound:
        throw EBadId();
    case HostError::Kind::OutOfMemory:
        throw EOutOfMemory();
    case HostError::Kind::TooManyFiles:
        throw EInOutError("Too many open files");
    case HostError::Kind::BadHandle:
        throw EInOutError("Invalid file handle");
    case HostError::Kind::Other:
        inOut(error.description);
    // Neither kind has words worth showing, so both end in the plain ESerialException below.
    case HostError::Kind::None:
    case HostError::Kind::Unknown:
        break;
    }
    throw ESerialException();
}

void OpenFailure::unlessFree(const PortProbe& probe, const QString& name, const QString& device) {
    using Status = PortProbe::Status;
    switch (probe.status) {
    case Status::Free:
        return;
    case Status::Held:
        throw EAlreadyOpen::heldBy(
            (name + QStringLiteral(" is in use by ") + probe.describeHold()).toStdString());
    // The lock file is there but names no process yet, so the message can name the file but no
    // holder.
    case Status::LockPending:
        throw EAlreadyOpen::heldBy((name + QStringLiteral(" is being locked by another "
                                                          "program: %1 holds no number yet")
                                               .arg(probe.lockFile))
                                       .toStdString());
    case Status::StaleExclusive:
        inOut(name + QStringLiteral(" cannot be opened: the exclusive mode of a program that "
                                    "has ended was left behind, and no process holds the "
                                    "device"));
    case Status::NoPermission:
        permissionDenied(device);
    case Status::Missing:
        throw EBadId();
    case Status::NotTerminal:
        inOut(name + QStringLiteral(" is not a serial device"));
    case Status::Directory:
        inOut(name + QStringLiteral(" is a directory, not a serial device"));
    case Status::LinkLoop:
        inOut(name + QStringLiteral(" is a loop of symbolic links, not a serial device"));
    // The probe's own status says nothing more here; the kind in probe.error picks the exception.
    case Status::Failed:
        raise(probe.error, device);
    }
    // Every listed status has returned or thrown by now; only a value outside the enum gets here.
    throw ESerialException();
}

void OpenFailure::permissionDenied(const QString& device) {
    // The device's own owner and group, and the fix that fits them.
    const QString owners = DeviceAccess::owners(device);
    QString text = QStringLiteral("File access denied: no permission to open %1").arg(device);
    // fix() is empty exactly when owners() is, so this one test keeps an empty "()" and a dangling
    // ";" out of the message.
    if (!owners.isEmpty())
        text += QStringLiteral(" (%1); %2").arg(owners, DeviceAccess::fix(device));
    inOut(text);
}

void OpenFailure::rateRefused(qint32 rate, const QString& device) {
    inOut(rateRefusedMessage(rate, device));
}

QString OpenFailure::rateRefusedMessage(qint32 rate, const QString& device) {
    // The rate goes in first: digits cannot bring in a new %2, whereas a path might contain one.
    return QStringLiteral("Invalid baud rate %1 for %2").arg(rate).arg(device);
}

void OpenFailure::noLockFolder(const QString& name, const QStringList& folders) {
    inOut(QStringLiteral("No lock file could be made for %1: none of %2 can be written")
              .arg(name, folders.join(QStringLiteral(", "))));
}
