#pragma once

#include <QString>

// Whether this user could open a port's device now, found without opening it.
struct PortStatus {
    enum class Kind { Free, Held, NotPermitted };
    Kind kind = Kind::Free;
    QString text; // "free", "held by process 1234 (minicom)", "no permission (group dialout)"

    static PortStatus of(const QString& devicePath);
};
