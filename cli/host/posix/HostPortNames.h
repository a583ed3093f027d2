#pragma once

#include <QString>

// How this host names its ports, for zeltorctl's --port.
namespace HostPortNames {

// What --port takes, for the messages of a port that is none of these.
inline QString forms() {
    return QStringLiteral(
        "a port is COMn (COM1 to COM50), the path of a serial device, or a serial "
        "server's rfc2217://HOST:PORT or socket://HOST:PORT");
}

// Whether a bare name may mean a device in /dev.
inline constexpr bool DevicesInDev = true;

} // namespace HostPortNames
