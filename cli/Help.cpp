/*
 * Builds the help text for the whole program or for one command. helpText() picks a hand-written
 * usage text, adds an exit text from HostTexts for some commands, and appends sections generated
 * from OptionTable, filtered by group and by the command's bit. An option's entry therefore
 * follows the table, while the prose, defaults and examples in the usage texts are kept by hand
 * and have to be changed along with the behaviour they tell.
 */
#include "Help.h"

#include "OptionTable.h"

#include "InstructionTable.h"
#include "RateText.h"

#include <QStringList>

namespace {

// The command list is kept by hand: a command added here also needs its branch in helpText(),
// which otherwise returns an empty string for it. The blank line at the end separates the exit
// text that follows.
const char* const Program = R"(Usage: zeltorctl [common options] COMMAND [options]

Sends command frames to a ZELTOR TAV motion controller on a serial line, by the same rules and
with the same log lines as the front panel, or plays the device for it.

Commands:
  ports              list the serial ports present, and whether each is free
  send               send one frame and print what comes back
  run SCRIPT         send and expect, line by line, from a file (- for standard input)
  serve              play the device: answer each frame by a replies file, or echo it
  bridge URL         a pseudo-terminal whose far end is a port on a serial server (for the window)
  session            one open of the port, then requests from standard input, each answered

A port on a serial server (ser2net and the like) is a URL: --port rfc2217://HOST:PORT speaks
Telnet with the COM-port option, so that --baud and the control lines reach the device;
--port socket://HOST:PORT carries the bytes as they are (no --baud but 0). IPv6: [::1]:PORT.
Telnet has no login and no encryption: reach a server only over a network you trust.

Run "zeltorctl COMMAND --help" for a command's options, "zeltorctl --version" for the version.

)";

// In the examples 128 + 10 + 1 + 0 + 0 = 139, so a sixth byte of 139 is good and 140 is not. The
// text ends without a blank line because the option section appended to it starts with one.
const char* const Send = R"(Usage: zeltorctl send --port PORT [frame options] [--wait MS]

Composes one frame, sends it, prints the "MSG Sent: " line the window logs, then a "MSG Recv: "
line for each group of bytes that arrives within MS milliseconds (default 500). With --frames,
what comes back is read as frames instead, whatever its grouping:
  frame: 128 10 1 0 0 139 (INST_TAV_STATUS, argument 1)
  bad checksum: 128 10 1 0 0 140 (INST_TAV_STATUS, argument 1; the first five call for 139)
  no whole frame: 7
)";

// The promise that expected bytes may come in any grouping rests on Expectation, which queues each
// group and matches byte by byte. The blank line at the end sets off the exit text, which is
// appended before the options.
const char* const Run = R"(Usage: zeltorctl run --port PORT SCRIPT [--keep-going] [--junit FILE]

Runs SCRIPT (a file, or - for standard input) line by line:
  send [frame options]          send a frame (frame options as for send)
  expect B1 B2 ... [within MS]  these bytes must arrive next, in order, in any grouping, within
                                MS milliseconds (default 1000); bytes decimal, $hex or 0xhex,
                                * for any byte
  expect frame [B1 .. B6] [within MS]
                                the next six bytes make a frame whose checksum adds up (and
                                match B1 .. B6 where given, * for any byte)
  sleep MS                      pause
  baud N                        change the line rate (0 keeps it), as the window does on an
                                open port: what was sent leaves first; the next line follows
                                once the new rate is on the line
  dtr on|off, rts on|off        set one modem line (many boards reset on DTR)
  break MS                      hold the line in the break condition for MS milliseconds
  # comment, and blank lines
Every sent frame and received group is printed as the window logs it. The run stops at the
first expect that misses; with --keep-going it tells each miss and goes on, and prints at the
end a line for each expect (met or missed) and each send that no expect checks (no expect
follows it before the next send), then "summary: 2 met, 2 missed, 1 unchecked send".

)";

// The raw string needs its own delimiter: the text holds a closing parenthesis followed by a
// quote, as in "met: BYTES (N ms)", which would end a string with the plain delimiter there. The
// 64 KB it tells is Expectation::HoldMargin, written out by hand, and the miss that takes what
// came in its place is Expectation::takeWhatCame().
const char* const Session = R"text(Usage: zeltorctl session --port PORT [--json] [--log FILE]

Opens the port once, then reads one request a line from standard input and answers each on
standard output as soon as it is done; the next line is read only then, however long the
program that writes them pauses, and the port stays open (DTR is not toggled) in between.
A request is a line as a run script writes it, or one JSON object:
  send [frame options]          {"send": {"inst": 22, "write": true, "arg": 1000}}  ({} default)
  expect B1 B2 ... [within MS]  {"expect": [128, 10, 1, 0, 0, 139], "within": 500}
                                (* any byte; "expect frame": a frame whose checksum adds up)
  sleep MS                      {"sleep": 200}
  baud N                        {"baud": 115200}   (the rate changes on the open port)
  dtr on|off, rts on|off        {"dtr": false}     (a board held in reset, or let go)
  break MS                      {"break": 250}
  close                         {"close": true}    (answered once the port is closed)
  # comment, and blank lines: no answer
A JSON request may carry "id", which its answer carries back. Received bytes wait until an
expect takes them (at most 64 KB more than it takes); a miss takes what came in its place, so
that the next exchange reads its own answer. A refused request or a miss leaves the session
open.

The answers are text for a person at a terminal: the "MSG Sent: " line of a send, a "MSG Recv: "
line as each group arrives, "met: BYTES (N ms)", "missed: expected ..., came ... (why)",
"slept N ms", "rate: N", "dtr off", "break", "closed", "error (KIND, STATUS): message". With
--json (the choice is this flag's, not the terminal's) each request gets exactly one JSON object
on one line: "answer" (the request's name), "id", "time", and "sent" and "fields" (send), "met",
"expected", "frame", "came", "ms" and "why" (expect), "ms" (sleep), "rate" (baud), "on", "set"
and "why" (dtr, rts, break: "set" false on a line without that control), or "error", "kind"
(usage, port, output, memory) and "status" (its exit status) for a request that failed; the
exchange's own records then go to --log alone.

)text";

// Since the first matching line answers, a line of six * placed at the top of a replies file would
// hide those below it; specific lines go before general ones.
const char* const Serve =
    R"(Usage: zeltorctl serve (--port PORT | --pty [--link PATH] [--paced] | --listen URL)
                      [--replies FILE] [--corrupt N] [--drop N] [--stray]

Plays the device. Each six bytes received form a frame, answered by the first line of FILE that
matches it:
  on B1 B2 B3 B4 B5 B6 reply C1 C2 ...     (* matches any byte; no bytes after reply: silence)
  on B1 B2 B3 B4 B5 B6 reply C1 C2 ... after MS   (the reply MS ms after its frame was whole)
  # comment, and blank lines
Without --replies every frame is echoed. A reply takes at most 65,536 bytes; one longer than
the port's output buffer goes out in parts, each logged. Every exchange is printed as log lines.
On --pty the rate and line settings the port on the far end sets are told as they change
("rate: 19200", "line: 8N2, no flow control"); faults are told as they happen ("fault: ...").
)";

// Like the other usage texts this is shown as it stands, line breaks included: wrapped() sees only
// the descriptions from the option table, so a line added here has to be broken by hand.
const char* const Bridge =
    R"(Usage: zeltorctl bridge (rfc2217://HOST:PORT | socket://HOST:PORT) [--link PATH]

Makes a pseudo-terminal whose far end is the port on the serial server, for a program that opens
only local ports (the window: --link /dev/ttyUSB5 makes it COM16; without --link the far end's
path is printed). Bytes pass both ways as they are; on rfc2217:// the rate the far end's port
sets (at its open and at each change) and the discards of its open and close reach the server;
a rate the server refuses is said on standard error and in the log. Modem lines do not pass: a
pseudo-terminal has none. A lost server hangs the pseudo-terminal up (the window shows its port
disconnected); the bridge tries the server again every second and links a new one once it
answers, so that Open Port opens it again. Telnet carries no login and no encryption.
)";

// Where the descriptions of options begin, and where the help's lines end.
constexpr int DescriptionColumn = 26;
// Counted with the description column included, which leaves 96 - 26 = 70 characters for the
// description.
constexpr int LineWidth = 96;

// `text` broken at blanks into lines that fit between the description column and the line end.
QStringList wrapped(const QString& text) {
    // Starts with one empty line, so last() is valid in the loop and the caller can take first()
    // even when the text is empty.
    QStringList lines{QString()};
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
        // The 1 is the blank before the word: after 60 characters a word of 9 still fits (70), one
        // of 10 starts a new line. The test for an empty line lets a word longer than 70 stand
        // alone, overlong, without an empty line before it.
        if (!lines.last().isEmpty() &&
            lines.last().size() + 1 + word.size() > LineWidth - DescriptionColumn)
            lines << QString();
        lines.last() += (lines.last().isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    return lines;
}

// One section of options, made from the option table: those of `group` that `command` takes.
QString optionSection(const char* title, OptionTable::Group group, unsigned command) {
    // Written before any option is looked at, so the heading appears even when no option fits the
    // group and command.
    QString text = QStringLiteral("\n%1:\n").arg(QLatin1String(title));
    const QString indent(DescriptionColumn, ' ');
    for (const OptionTable::Option& option : OptionTable::options) {
        // The commands are a bit mask: one shared bit is enough, so OptionTable::Every lets
        // through an option that only some commands take.
        if (option.group != group || !(option.commands & command))
            continue;
        QString names = QStringLiteral("  ") + OptionTable::spelled(option);
        // An empty value name marks an option shown without a value; the test reads its first
        // character, so the name must not be null.
        if (*option.valueName)
            names += ' ' + QLatin1String(option.valueName);
        // The default rate is put in before wrapping, so that lines are measured with its digits
        // and not with the placeholder.
        const QStringList lines =
            wrapped(QString::fromUtf8(option.help)
                        .replace(QLatin1String("%rate"), QString::number(RateText::DefaultRate)));
        // Names of up to 24 characters, the two leading blanks included, share a line with the
        // description and keep at least two blanks before it. From 25 on, the description starts
        // on the next line, at the same column.
        if (names.size() + 1 < DescriptionColumn)
            text += names.leftJustified(DescriptionColumn) + lines.first() + '\n';
        else
            text += names + '\n' + indent + lines.first() + '\n';
        // From 1, since the first line is already out beside or below the names.
        for (qsizetype i = 1; i < lines.size(); ++i)
            text += indent + lines[i] + '\n';
    }
    return text;
}

// Those `command` takes (all of them in the program's help).
QString commonOptions(unsigned command = OptionTable::Every) {
    // The common group is filtered too, so a command's help leaves out a common option that the
    // command does not take.
    return optionSection("Common options (before or after the command)", OptionTable::Group::Common,
                         command);
}

// Lists codes and names from the same table that FrameOptions::instructionCode() searches, so a
// name shown here is one that --inst accepts.
QString instructionList() {
    QString text = QStringLiteral("Instructions:\n");
    for (int code = 0; code < InstructionTable::Count; ++code) {
        const std::string_view row = InstructionTable::text(code);
        // The size is passed along because a string_view need not end at a NUL. The name is the
        // text before the first blank, as in FrameOptions.
        const QString name =
            QString::fromLatin1(row.data(), qsizetype(row.size())).section(' ', 0, 0);
        // The code is padded to two characters, so that names line up: 7 takes the same width as
        // 12.
        text += QStringLiteral("  %1 %2\n").arg(code, 2).arg(name);
    }
    return text;
}

} // namespace

// Command names are compared exactly, case included. An empty name asks for the program's help.
QString helpText(const QString& command) {
    using OptionTable::Group;
    if (command.isEmpty())
        return QString::fromUtf8(Program) + QString::fromUtf8(HostTexts::ProgramExit) +
               commonOptions();
    if (command == "ports")
        return QString::fromUtf8(HostTexts::Ports) + commonOptions(OptionTable::Ports);
    // The instruction list belongs here because the error for an unknown instruction sends the
    // user to "zeltorctl send --help". It has no leading line break of its own, unlike an option
    // section, hence the one added before it.
    if (command == "send")
        return QString::fromUtf8(Send) +
               optionSection("Options", Group::Command, OptionTable::Send) +
               optionSection("Frame options (the window's rules; the checksum follows)",
                             Group::Frame, OptionTable::Send) +
               commonOptions(OptionTable::Send) + '\n' + instructionList();
    if (command == "run")
        return QString::fromUtf8(Run) + QString::fromUtf8(HostTexts::RunExit) +
               optionSection("Options", Group::Command, OptionTable::Run) +
               commonOptions(OptionTable::Run);
    if (command == "session")
        return QString::fromUtf8(Session) + QString::fromUtf8(HostTexts::SessionExit) +
               commonOptions(OptionTable::Session);
    if (command == "bridge")
        return QString::fromUtf8(Bridge) +
               optionSection("Options", Group::Command, OptionTable::Bridge) +
               commonOptions(OptionTable::Bridge);
    if (command == "serve")
        return QString::fromUtf8(Serve) +
               optionSection("Options", Group::Command, OptionTable::Serve) +
               commonOptions(OptionTable::Serve);
    // An unknown command gives a null string, which the caller can tell from a help text by
    // isEmpty().
    return {};
}
