#pragma once

// The option help's texts that name this host's devices.
namespace OptionTable {

inline constexpr const char* PortHelp =
    "the port: COM1-COM50 as the window numbers them (COM16 is /dev/ttyUSB5), a device path, or a "
    "serial server's port: rfc2217://HOST:PORT or socket://HOST:PORT";
inline constexpr const char* PtyHelp =
    "open a pseudo-terminal of its own instead of --port and print the path of its far end for a "
    "port to open";
inline constexpr const char* LinkHelp =
    "also link the far end at PATH (e.g. /dev/ttyUSB5, which the window lists as COM16); the link "
    "is removed on exit";

} // namespace OptionTable
