#pragma once

#include <QString>

// A failure of the host, sorted into what the port's failures distinguish.
struct HostError {
    enum class Kind {
        None,
        AccessDenied, // this user may not use the device
        Busy,         // the device refuses a further user
        NotFound,     // no such device
        OutOfMemory,
        TooManyFiles, // no handle left
        BadHandle,
        Other,   // another error the host numbers in the range errors are described in
        Unknown, // beyond it
    };
    Kind kind = Kind::None;
    QString description; // the host's own words for it
};
