#pragma once

#include "HostTexts.h" // the texts that name the host's devices (host/posix, host/win)

#include <QString>
#include <QtGlobal>

// Every option zeltorctl knows, declared once: the command-line parser, the help and the tests of
// the man page and the completion all read this table.
namespace OptionTable {

// The commands, as bits of Option::commands.
enum Command : unsigned {
    Ports = 1u << 0,
    Send = 1u << 1,
    Run = 1u << 2,
    Serve = 1u << 3,
    Bridge = 1u << 4,
    Every = Ports | Send | Run | Serve | Bridge,
};

enum class Group {
    Common,  // before or after the command, with every command that takes it
    Frame,   // the frame options of send (and of a script's send lines)
    Command, // a command's own
};

struct Option {
    const char* shortName; // one letter, or empty
    const char* name;      // the long name, without its dashes
    const char* valueName; // empty for an option that takes no value
    Group group;
    unsigned commands;
    // What the help says, one paragraph; %rate stands for the default rate.
    const char* help;
};

inline constexpr Option options[] = {
    {"p", "port", "COMn|PATH|URL", Group::Common, Every, PortHelp},
    {"b", "baud", "N", Group::Common, Every,
     "line rate in bits per second, decimal or hex (default %rate; 0 on socket://); 0 keeps the "
     "device's rate"},
    {"l", "log", "FILE", Group::Common, Every,
     "also append every printed line to FILE, with its time (ISO 8601, ms)"},
    {"j", "json", "", Group::Common, Every,
     "print one JSON object per line instead: time, direction, bytes, and for frames sent from "
     "field texts the six texts"},
    {"", "wait-port", "SECONDS", Group::Common, Send | Run | Serve,
     "first wait up to SECONDS (0.5 for half a second) for the port's device to appear and to be "
     "free, for a board that resets and comes back as a new device; nothing is opened to look"},
    {"V", "version", "", Group::Common, Every, "the version"},
    {"h", "help", "", Group::Common, Every, "this help"},
    {"", "start", "TEXT", Group::Frame, Send, "start byte (default 128)"},
    {"", "inst", "N|NAME", Group::Frame, Send,
     "instruction: a code 0-23 or a name below, with or without INST_, any case (default 0)"},
    {"", "write", "", Group::Frame, Send, "set the write flag (adds 128 to the instruction byte)"},
    {"", "arg", "TEXT", Group::Frame, Send,
     "the argument, one whole number (decimal, $hex or 0xhex) into three bytes, least significant "
     "first; text that is no number counts as 0"},
    {"", "fields", "T1,T2,T3,T4,T5,T6", Group::Frame, Send,
     "the six field texts instead, BYTE1 first, any text (abc counts as 0, -1 goes as 255); the "
     "checksum is taken as given"},
    {"", "wait", "MS", Group::Command, Send,
     "how long to print what comes back (default 500; 0 ends once the frame has left)"},
    {"", "pty", "", Group::Command, Serve, PtyHelp},
    {"", "link", "PATH", Group::Command, Serve | Bridge, LinkHelp},
    {"", "replies", "FILE", Group::Command, Serve, "the answers (default: echo)"},
    {"", "listen", "URL", Group::Command, Serve,
     "serve on a TCP port instead: rfc2217://[HOST]:PORT (Telnet with the COM-port option) or "
     "socket://[HOST]:PORT, the loopback address unless HOST is named; one client at a time. "
     "Telnet carries no login and no encryption"},
};

// The option of a long or short name (without dashes); nullptr when there is none.
const Option* find(const QString& name);
// Its names as typed: "-p, --port" or "--start".
QString spelled(const Option& option);

} // namespace OptionTable
