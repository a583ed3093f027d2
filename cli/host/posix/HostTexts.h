#pragma once

// The texts of the help that differ between hosts: the devices, and how a program is asked to
// end.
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

namespace HostTexts {

// The exit statuses of zeltorctl as a whole, the host's ways of asking a program to end among them.
inline constexpr const char* ProgramExit =
    R"(Exit status: 0 done; 1 an expectation of a script failed; 2 a port error; 64 a usage, script
or replies file error (also a --log that is no regular file, a link another user made, another
user's file in a sticky folder such as /tmp, or the file standard output writes); 71 out of
memory; 74 standard output or the log could not be written while the exchange was logged
(closed pipe, full disk: never SIGPIPE or SIGXFSZ; a listing such as ports or --help whose
reader has gone ends with 0); 129, 130 and 143 after SIGHUP, SIGINT and SIGTERM. The port is
closed and released first, whatever ends the run.
)";

// What ports lists on this host.
inline constexpr const char* Ports =
    R"(Usage: zeltorctl ports [--json]

Lists the ports COM1-COM50 whose device is present: port, device, its stable names, adapter,
and whether the port is free, held by another program (which one, and how), or not permitted for
this user. A stable name is the device manager's link in /dev/serial/by-id, which stays when a
board that resets comes back under another node (give it to --port, with --wait-port); several
are joined by commas. Opens nothing that could disturb a line. With --json one object a port:
time, port, device, stable (an array), adapter, state (free, held, not permitted, unusable) and
status in words.
)";

// The exit statuses of a script's run.
inline constexpr const char* RunExit =
    R"(Exit status: 0 when every expectation is met; 1 when one fails, with --keep-going when any
did (standard error gives the script's line, what was expected and what came); 2 for a port
error; 64 for a usage or script
error, or a script too large to hold; 74 when the output (or the --junit report of a run that met all) cannot be written; 129, 130 and 143
after SIGHUP, SIGINT and SIGTERM. At most what the next expect takes plus 64 KB of received
bytes are held; a run that leaves some unread ends with "unread: N received bytes no expect read".
)";

// The ends of a session.
inline constexpr const char* SessionExit =
    R"(The session ends when standard input closes, at close, when the port is lost (after an
answer of kind port), or at SIGHUP, SIGINT or SIGTERM; the port is closed and released first.
Exit status: that of the first request that failed (1 a miss, 2 a port error, 64 a refused
request), else 0; 74 when the answers cannot be written; 129, 130 and 143 after SIGHUP, SIGINT
and SIGTERM.
)";

} // namespace HostTexts
