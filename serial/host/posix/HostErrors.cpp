/*
 * Turns an errno value into a failure kind plus the system's own text for it; numbers without a
 * case of their own become Other and keep that text.
 */
#include "HostErrors.h"

#include <cerrno>
#include <cstring>

HostError hostError(int number) {
    using Kind = HostError::Kind;
    const QString description = QString::fromLocal8Bit(std::strerror(number));
    switch (number) {
    // Zero is no error, so strerror's success text is dropped.
    case 0:
        return {Kind::Unknown, {}};
    case EACCES:
    case EPERM:
        return {Kind::AccessDenied, description};
    case EBUSY:
        return {Kind::Busy, description};
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return {Kind::NotFound, description};
    case ENOMEM:
        return {Kind::OutOfMemory, description};
    case EMFILE:
    case ENFILE:
        return {Kind::TooManyFiles, description};
    case EBADF:
        return {Kind::BadHandle, description};
    default:
        return {Kind::Other, description};
    }
}
