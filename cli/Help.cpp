#include "Help.h"

#include "InstructionTable.h"

namespace {

const char* const Common = R"(
Common options (before or after the command):
  --port COMn|PATH   the port: COM1-COM50 as the window numbers them (COM16 is /dev/ttyUSB5),
                     or a device path
  --baud N           line rate; 9600 when N is not a number, 0 keeps the device's rate
                     (default 9600)
  --log FILE         also append every printed line to FILE, with its time (ISO 8601, ms)
  --json             print one JSON object per line instead: time, direction, bytes, and for
                     frames sent from field texts the six texts
  -h, --help         this help
)";

const char* const Program = R"(Usage: zeltorctl [common options] COMMAND [options]

Sends command frames to a ZELTOR TAV motion controller on a serial line, by the same rules and
with the same log lines as the front panel, or plays the device for it.

Commands:
  ports              list the serial ports present, and whether each is free
  send               send one frame and print what comes back
  run SCRIPT         send and expect, line by line, from a file (- for standard input)
  serve              play the device: answer each frame by a replies file, or echo it

Run "zeltorctl COMMAND --help" for a command's options, "zeltorctl --version" for the version.

Exit status: 0 done; 1 an expectation of a script failed; 2 a port or I/O error; 64 a usage,
script or replies file error; 130 and 143 after SIGINT and SIGTERM (the port closed first).
)";

const char* const Ports = R"(Usage: zeltorctl ports [--json]

Lists the ports COM1-COM50 whose device is present: port, device, adapter, and whether the port
is free, held by another program (which one, and how), or not permitted for this user. Opens
nothing that could disturb a line. With --json one object a port: time, port, device, adapter,
state (free, held, not permitted, unusable) and status in words.
)";

const char* const FrameHelp = R"(Frame options (the window's rules; the checksum follows):
  --start TEXT       start byte (default 128)
  --inst N|NAME      instruction: a code 0-23 or a name below, with or without INST_, any case
                     (default 0)
  --write            set the write flag (adds 128 to the instruction byte)
  --arg TEXT         the argument, one whole number (decimal, $hex or 0xhex) into three bytes,
                     least significant first; text that is no number counts as 0
  --fields T1,T2,T3,T4,T5,T6
                     the six field texts instead, BYTE1 first, any text (abc counts as 0, -1
                     goes as 255); the checksum is taken as given
)";

const char* const Send = R"(Usage: zeltorctl send --port PORT [frame options] [--wait MS]

Composes one frame, sends it, prints the "MSG Sent: " line the window logs, then a "MSG Recv: "
line for each group of bytes that arrives within MS milliseconds (default 500).

  --wait MS          how long to print what comes back (default 500; 0 ends once the frame
                     has left)

)";

const char* const Run = R"(Usage: zeltorctl run --port PORT SCRIPT

Runs SCRIPT (a file, or - for standard input) line by line:
  send [frame options]          send a frame (frame options as for send)
  expect B1 B2 ... [within MS]  these bytes must arrive next, in order, in any grouping, within
                                MS milliseconds (default 1000); bytes decimal, $hex or 0xhex
  sleep MS                      pause
  # comment, and blank lines
Every sent frame and received group is printed as the window logs it.

Exit status: 0 when every expectation is met; 1 when one fails (standard error gives the
script's line, what was expected and what came); 2 for a port or I/O error; 64 for a usage or
script error; 130 and 143 when interrupted or terminated.
)";

const char* const Serve =
    R"(Usage: zeltorctl serve (--port PORT | --pty [--link PATH]) [--replies FILE]

Plays the device. Each six bytes received form a frame, answered by the first line of FILE that
matches it:
  on B1 B2 B3 B4 B5 B6 reply C1 C2 ...     (* matches any byte; no bytes after reply: silence)
  # comment, and blank lines
Without --replies every frame is echoed. Every exchange is printed as log lines.

  --pty              open a pseudo-terminal of its own instead of --port and print the path
                     of its far end for a port to open
  --link PATH        also link the far end at PATH (e.g. /dev/ttyUSB5, which the window lists
                     as COM16); the link is removed on exit
  --replies FILE     the answers (default: echo)
)";

QString instructionList() {
    QString text = QStringLiteral("Instructions:\n");
    for (int code = 0; code < InstructionTable::Count; ++code) {
        const std::string_view row = InstructionTable::text(code);
        const QString name =
            QString::fromLatin1(row.data(), qsizetype(row.size())).section(' ', 0, 0);
        text += QStringLiteral("  %1 %2\n").arg(code, 2).arg(name);
    }
    return text;
}

} // namespace

QString helpText(const QString& command) {
    const QString common = QString::fromUtf8(Common);
    if (command.isEmpty())
        return QString::fromUtf8(Program) + common;
    if (command == "ports")
        return QString::fromUtf8(Ports);
    if (command == "send")
        return QString::fromUtf8(Send) + QString::fromUtf8(FrameHelp) + common + '\n' +
               instructionList();
    if (command == "run")
        return QString::fromUtf8(Run) + common;
    if (command == "serve")
        return QString::fromUtf8(Serve) + common;
    return {};
}
