#pragma once

#include "HostTexts.h" // the texts that name the host's devices (host/posix, host/win)

#include <QString>

#include <cstddef>
#include <iterator>
#include <string_view>

// Every option zeltorctl knows, declared once, one row each: the reading of a command line and of
// a script's send line, the typed values the commands take, the help, and the tests of the man
// page and the completion all go by this table.
namespace OptionTable {

// Where an option may stand, as bits of Option::commands: the commands, and a script's send line.
enum Command : unsigned {
    Ports = 1u << 0,
    Send = 1u << 1,
    Run = 1u << 2,
    Serve = 1u << 3,
    Bridge = 1u << 4,
    Every = Ports | Send | Run | Serve | Bridge,
    SendLine = 1u << 31, // "send [frame options]" in a run script (commands take the bits below)
};

// The section of the help an option is listed in.
enum class Group {
    Common,  // before or after the command, with every command
    Frame,   // the frame options of send (and of a script's send lines)
    Command, // a command's own
};

// What the value is, read once where the option is read: a mistake in it is a usage error
// before anything is opened.
enum class Kind {
    Flag,         // no value
    Text,         // a text that the command judges (an instruction, a path, a URL)
    AnyText,      // a text that is never wrong (the frame rules take text that is no number as 0)
    Milliseconds, // 0 or more, decimal: "--wait takes milliseconds (0 or more), not 'soon'"
    Rate,         // a line rate by the window's rule, 0 or more: "--baud takes a line rate ..."
};

// What the shell completes for the value (cli/zeltorctl.bash-completion; a test holds it to this).
enum class Completion {
    None,        // nothing: the value is the user's to type
    Port,        // the ports present, and the URL forms of a serial server
    Rate,        // the common line rates
    File,        // file names
    Url,         // the URL forms rfc2217:// and socket://
    Instruction, // the instruction names
};

struct Option {
    const char* shortName; // one letter, or empty
    const char* name;      // the long name, without its dashes
    const char* valueName; // for the help; empty exactly when kind is Flag
    Kind kind;
    Group group;
    unsigned commands; // Command bits
    Completion completion;
    // What the help says, one paragraph; %rate stands for the default rate.
    const char* help;
};

inline constexpr Option options[] = {
    {"p", "port", "COMn|PATH|URL", Kind::Text, Group::Common, Every, Completion::Port, PortHelp},
    {"b", "baud", "N", Kind::Rate, Group::Common, Every, Completion::Rate,
     "line rate in bits per second, decimal or hex (default %rate; 0 on socket://); 0 keeps the "
     "device's rate"},
    {"l", "log", "FILE", Kind::Text, Group::Common, Every, Completion::File,
     "also append every printed line to FILE, with its time (ISO 8601, ms)"},
    {"j", "json", "", Kind::Flag, Group::Common, Every, Completion::None,
     "print one JSON object per line instead: time, direction, bytes, and for frames sent from "
     "field texts the six texts"},
    {"V", "version", "", Kind::Flag, Group::Common, Every, Completion::None, "the version"},
    {"h", "help", "", Kind::Flag, Group::Common, Every, Completion::None, "this help"},
    {"", "start", "TEXT", Kind::AnyText, Group::Frame, Send | SendLine, Completion::None,
     "start byte (default 128)"},
    {"", "inst", "N|NAME", Kind::Text, Group::Frame, Send | SendLine, Completion::Instruction,
     "instruction: a code 0-23 or a name below, with or without INST_, any case (default 0)"},
    {"", "write", "", Kind::Flag, Group::Frame, Send | SendLine, Completion::None,
     "set the write flag (adds 128 to the instruction byte)"},
    {"", "arg", "TEXT", Kind::AnyText, Group::Frame, Send | SendLine, Completion::None,
     "the argument, one whole number (decimal, $hex or 0xhex) into three bytes, least significant "
     "first; text that is no number counts as 0"},
    {"", "fields", "T1,T2,T3,T4,T5,T6", Kind::Text, Group::Frame, Send | SendLine, Completion::None,
     "the six field texts instead, BYTE1 first, any text (abc counts as 0, -1 goes as 255); the "
     "checksum is taken as given"},
    {"", "wait", "MS", Kind::Milliseconds, Group::Command, Send, Completion::None,
     "how long to print what comes back (default 500; 0 ends once the frame has left)"},
    {"", "pty", "", Kind::Flag, Group::Command, Serve, Completion::None, PtyHelp},
    {"", "link", "PATH", Kind::Text, Group::Command, Serve | Bridge, Completion::File, LinkHelp},
    {"", "replies", "FILE", Kind::Text, Group::Command, Serve, Completion::File,
     "the answers (default: echo)"},
    {"", "listen", "URL", Kind::Text, Group::Command, Serve, Completion::Url,
     "serve on a TCP port instead: rfc2217://[HOST]:PORT (Telnet with the COM-port option) or "
     "socket://[HOST]:PORT, the loopback address unless HOST is named; one client at a time. "
     "Telnet carries no login and no encryption"},
};

inline constexpr std::size_t Count = std::size(options);

// The commands by name, in the order of their bits.
inline constexpr const char* commandNames[] = {"ports", "send", "run", "serve", "bridge"};

// The bit of a command's name; 0 for a name that is no command.
unsigned commandBit(std::string_view name);
// The option of a long or short name (without dashes); nullptr when there is none.
const Option* find(const QString& name);
const Option* find(std::string_view name);
// Its place in the table.
inline std::size_t indexOf(const Option& option) {
    return std::size_t(&option - options);
}
// Its names as typed: "-p, --port" or "--start".
QString spelled(const Option& option);

} // namespace OptionTable
