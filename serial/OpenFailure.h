#pragma once

#include <QString>
#include <QtGlobal>

// Turns what the host said about a failed open into the exception the operator sees.
class OpenFailure {
public:
    // From the errno of an open() of `device`.
    [[noreturn]] static void raise(int error, const QString& device);
    // The user may not open `device`.
    [[noreturn]] static void permissionDenied(const QString& device);
    // The device (or the program) refuses line rate `rate`.
    [[noreturn]] static void rateRefused(qint32 rate, const QString& device);
    static QString rateRefusedMessage(qint32 rate, const QString& device);
};
