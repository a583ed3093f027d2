#pragma once

// The texts of the help that differ between hosts: the devices, and how a program is asked to
// end.
namespace OptionTable {

inline constexpr const char* PortHelp =
    "the port: COM1-COM50 as the window numbers them (COM16 is \\\\.\\COM16), a device path, or a "
    "serial server's port: rfc2217://HOST:PORT or socket://HOST:PORT";
inline constexpr const char* PtyHelp =
    "open a pseudo-terminal of its own instead of --port (not on Windows, which has none)";
inline constexpr const char* LinkHelp = "also link the far end of --pty at PATH (not on Windows)";

} // namespace OptionTable

namespace HostTexts {

// The exit statuses of zeltorctl as a whole, the host's ways of asking a program to end among them.
inline constexpr const char* ProgramExit =
    R"(Exit status: 0 done; 1 an expectation of a script failed; 2 a port error; 64 a usage, script
or replies file error (also a --log that is no regular file or is a link, or the file standard
output writes); 71 out of memory; 74 standard output or the log could not be written (closed
pipe, full disk); 129 when the console closes (also at log-off and shut-down), 130 after Ctrl+C
or Ctrl+Break. The port is closed and released first, whatever ends the run.
)";

// What ports lists on this host.
inline constexpr const char* Ports =
    R"(Usage: zeltorctl ports [--json]

Lists the ports COM1-COM50 that the system lists (Device Manager, Ports): port, device, stable
name (none: the COM number stays with its adapter) and adapter. Whether another program has a
port open is not known: only an open would tell, and an open sets a free port's DTR and RTS,
which resets many boards; nothing is opened. With --json one object a port: time, port, device,
stable (empty), adapter, state (not known) and status in words.
)";

// The exit statuses of a script's run.
inline constexpr const char* RunExit =
    R"(Exit status: 0 when every expectation is met; 1 when one fails, with --keep-going when any
did (standard error gives the script's line, what was expected and what came); 2 for a port
error; 64 for a usage or script
error, or a script too large to hold; 74 when the output (or the --junit report of a run that met all) cannot be written; 129 when the console
closes, 130 after Ctrl+C or Ctrl+Break. At most what the next expect takes plus 64 KB of received
bytes are held; a run that leaves some unread ends with "unread: N received bytes no expect read".
)";

// The ends of a session.
inline constexpr const char* SessionExit =
    R"(The session ends when standard input closes (Ctrl+Z at a console), at close, when the port
is lost (after an answer of kind port), or at Ctrl+C, Ctrl+Break or the console's closing; the
port is closed and released first. Exit status: that of the first request that failed (1 a
miss, 2 a port error, 64 a refused request), else 0; 74 when the answers cannot be written; 129
when the console closes, 130 after Ctrl+C or Ctrl+Break.
)";

} // namespace HostTexts
