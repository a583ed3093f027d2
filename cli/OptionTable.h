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
    Session = 1u << 5,
    Every = Ports | Send | Run | Serve | Bridge | Session,
    SendLine = 1u << 31, // "send [frame options]" in a run script (commands take the bits below)
};

// The section of the help an option is listed in.
enum class Group {
    Common,  // before or after the command, with every command that takes it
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
    Seconds,      // 0 to a day, decimal to the millisecond ("0.5"), read as milliseconds
    Count,        // 1 or more, decimal: "--drop takes a count (1 or more), not '0'"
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
    {"", "frames", "", Kind::Flag, Group::Common, Send | Run, Completion::None,
     "send, run: read what comes back as frames (start byte, instruction, three argument bytes, "
     "checksum), each printed with its instruction and argument; a checksum that does not add up "
     "and bytes that make no whole frame are told"},
    {"", "hex", "", Kind::Flag, Group::Common, Send | Run | Serve, Completion::None,
     "send, run, serve: bytes in hexadecimal in the printed lines and the log file (JSON keeps "
     "numbers)"},
    {"", "wait-port", "SECONDS", Kind::Seconds, Group::Common, Send | Run | Serve | Session,
     Completion::None,
     "first wait up to SECONDS (0.5 for half a second) for the port's device to appear and to be "
     "free, for a board that resets and comes back as a new device; nothing is opened to look"},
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
    {"", "keep-going", "", Kind::Flag, Group::Command, Run, Completion::None,
     "run every line whatever misses, tell each miss as it comes, and print at the end what "
     "became of each expect (met, missed) and each send no expect checks; exit status 1 when any "
     "missed"},
    {"", "junit", "FILE", Kind::Text, Group::Command, Run, Completion::File,
     "also write a JUnit XML report to FILE at the end, one test case for each expect and each "
     "send no expect checks (replaced whole, never through another user's link)"},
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
    {"", "paced", "", Kind::Flag, Group::Command, Serve, Completion::None,
     "with --pty: send at the rate the port on the far end set, one character time a byte (its "
     "start, data and stop bits), as a real line would; without it answers go as fast as that "
     "port takes them"},
    {"", "corrupt", "N", Kind::Count, Group::Command, Serve, Completion::None,
     "flip every bit of one byte of every Nth reply: the first byte the first time, the second "
     "the next, and so on round the reply"},
    {"", "drop", "N", Kind::Count, Group::Command, Serve, Completion::None,
     "leave out every Nth reply: it is told, not sent (one that --corrupt would hit too is left "
     "out)"},
    {"", "stray", "", Kind::Flag, Group::Command, Serve, Completion::None,
     "now and then (0.1 to 2 s apart, at random) send a byte of random value that no frame "
     "asked for, between answers"},
};

inline constexpr std::size_t Count = std::size(options);

// The commands by name, in the order of their bits.
inline constexpr const char* commandNames[] = {"ports", "send",   "run",
                                               "serve", "bridge", "session"};

// The bit of a command's name; 0 for a name that is no command.
unsigned commandBit(std::string_view name);
// The option of a long or short name (without dashes); nullptr when there is none.
const Option* find(std::string_view name);
const Option* find(QStringView name);
const Option* find(const QString& name);
// Its place in the table.
inline std::size_t indexOf(const Option& option) {
    return std::size_t(&option - options);
}
// Its names as typed: "-p, --port" or "--start".
QString spelled(const Option& option);

} // namespace OptionTable
