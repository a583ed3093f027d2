#include "OpenFailure.h"

#include "SerialExceptions.h"

#include <cerrno>
#include <cstring>

void OpenFailure::raise(int error, const QString& device) {
    switch (error) {
    case EACCES:
    case EPERM:
        permissionDenied(device);
    case EBUSY:
        throw EAlreadyOpen();
    case ENOENT:
    case ENODEV:
    case ENXIO:
        throw EBadId();
    case ENOMEM:
        throw EOutOfMemory();
    case EMFILE:
    case ENFILE:
        throw EInOutError("Too many open files");
    case EBADF:
        throw EInOutError("Invalid file handle");
    case 0:
        throw ESerialException();
    default:
        throw EInOutError(std::strerror(error));
    }
}

void OpenFailure::permissionDenied(const QString& device) {
    throw EInOutError(
        QStringLiteral("File access denied: no permission to open %1; add the user to the "
                       "dialout group")
            .arg(device)
            .toStdString());
}

void OpenFailure::rateRefused(qint32 rate, const QString& device) {
    throw EInOutError(rateRefusedMessage(rate, device).toStdString());
}

QString OpenFailure::rateRefusedMessage(qint32 rate, const QString& device) {
    return QStringLiteral("Invalid baud rate %1 for %2").arg(rate).arg(device);
}
