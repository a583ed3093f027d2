#pragma once

// The option help's texts that name this host's devices.
namespace OptionTable {

inline constexpr const char* PortHelp =
    "the port: COM1-COM50 as the window numbers them (COM16 is \\\\.\\COM16), a device path, or a "
    "serial server's port: rfc2217://HOST:PORT or socket://HOST:PORT";
inline constexpr const char* PtyHelp =
    "open a pseudo-terminal of its own instead of --port (not on Windows, which has none)";
inline constexpr const char* LinkHelp = "also link the far end of --pty at PATH (not on Windows)";

} // namespace OptionTable
