/*
 * Checks what zeltorctl's options are read as, by writing the result out as one line of text and
 * comparing it with the row's. The command line goes through parseArguments and a script's send
 * line through OptionValues::ofSendLine; for both, a mistake must arrive as a Failure with the
 * exact message and the status Usage. Several rows hold two mistakes at once and so fix the order
 * in which they are told. The last two tests check that asking for an unknown option name throws,
 * and that the option table keeps the rules its readers depend on.
 */
#include "Arguments.h"
#include "Failure.h"
#include "OptionTable.h"
#include "OptionValues.h"

#include <QTest>

#include <stdexcept>

// The one reading of zeltorctl's options by the option table, in-process: the command line and
// a script's send line, into typed values, and each mistake's one message and status.
class OptionReadingTest : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void commandLineMistakes_data();
    void commandLineMistakes();
    void sendLine_data();
    void sendLine();
    void aNameNotInTheTableIsAFaultOfTheProgram();
    void theTableIsWellFormed();
};

namespace {

// The values read, written out: "send port=COM4 baud=19200 json wait=0 <operand>".
QString summary(const Invocation& invocation) {
    // Builds the text from the typed values, not from the words, so different spellings of one
    // command line give one text. The parts come in a fixed order: command, common values, flags,
    // the command's own options, operands.
    const CommonOptions& common = invocation.common;
    // "-" stands for no command, as with --version alone.
    QStringList parts{invocation.command.isEmpty() ? "-" : invocation.command};
    if (!common.port.isEmpty())
        parts << "port=" + common.port;
    // "default baud=" keeps a rate that was not given apart from the same rate given by hand.
    parts << (common.baudGiven ? "baud=" : "default baud=") + QString::number(common.baud);
    if (!common.logFile.isEmpty())
        parts << "log=" + common.logFile;
    // 0 is left out, so a --wait-port of 0 would read here like none at all.
    if (common.waitPortMs != 0)
        parts << QStringLiteral("wait-port=%1ms").arg(common.waitPortMs);
    for (const auto& [set, name] :
         {std::pair(common.json, "json"), std::pair(invocation.help, "help"),
          std::pair(invocation.version, "version")})
        if (set)
            parts << name;
    // Options come out in the table's order, not as typed: "--wait 0 --inst move_absolute" is
    // written with inst first and wait last.
    for (const OptionTable::Option& option : OptionTable::options) {
        // The common options are written above from their typed fields; without this test they
        // could appear twice.
        if (option.group == OptionTable::Group::Common || !invocation.options.has(option.name))
            continue;
        // A flag has an empty text, so --write shows as "write=".
        parts << QStringLiteral("%1=%2").arg(QLatin1String(option.name),
                                             invocation.options.text(option.name));
    }
    // The angle brackets tell an operand from an option: after "--", the word --link shows as
    // <--link>.
    for (const QString& operand : invocation.options.operands())
        parts << "<" + operand + ">";
    return parts.join(' ');
}

// Goes through the whole table, common options included, in the table's order. Values are joined
// by "|" because a send line has neither command nor operands to show.
QString sendLineSummary(const OptionValues& values) {
    QStringList parts;
    for (const OptionTable::Option& option : OptionTable::options)
        if (values.has(option.name))
            parts << QStringLiteral("%1=%2").arg(QLatin1String(option.name),
                                                 values.text(option.name));
    return parts.join('|');
}

} // namespace

void OptionReadingTest::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("read");
    QTest::newRow("common options after the command")
        << QStringList{"send", "--port", "COM4", "--baud", "19200", "--log", "f", "--json"}
        << "send port=COM4 baud=19200 log=f json";
    // $4B0 is 4 * 256 + 11 * 16 = 1200, so the rate takes hex as well.
    QTest::newRow("common options before it, short and with =")
        << QStringList{"-p", "/dev/ttyS0", "--baud=$4B0", "-l", "log", "ports"}
        << "ports port=/dev/ttyS0 baud=1200 log=log";
    QTest::newRow("no --baud: the default rate, not given")
        << QStringList{"ports"} << "ports default baud=9600";
    // -j takes no value, so b can follow it in the same word and takes the next word, 0. A rate of
    // 0 counts as given.
    QTest::newRow("flags run together, the last letter's value next")
        << QStringList{"-jb", "0", "ports"} << "ports baud=0 json";
    QTest::newRow("a short option's value in its word")
        << QStringList{"-pCOM2", "-b=57600", "ports"} << "ports port=COM2 baud=57600";
    // "x" would be refused as a rate, but the later 2400 replaces it before any value is checked.
    // --wait behaves differently; see its row among the mistakes.
    QTest::newRow("the last of a common option counts, an earlier value unread")
        << QStringList{"--baud", "x", "--baud", "2400", "ports"} << "ports baud=2400";
    QTest::newRow("frame options and --wait, in any order")
        << QStringList{"send", "--wait", "0", "--inst", "move_absolute", "--write", "--arg=-1"}
        << "send default baud=9600 inst=move_absolute write= arg=-1 wait=0";
    QTest::newRow("the last of a command's option counts")
        << QStringList{"send", "--start", "1", "--start=2"} << "send default baud=9600 start=2";
    // --start takes the next word whatever it looks like, so --inst is its value here and no
    // option.
    QTest::newRow("a value that looks like an option is a value")
        << QStringList{"send", "--start", "--inst"} << "send default baud=9600 start=--inst";
    // An empty value is still a given one: the option is listed, where a missing option would
    // leave no part at all.
    QTest::newRow("an empty value")
        << QStringList{"send", "--arg="} << "send default baud=9600 arg=";
    // A single "-" is an operand, and options are still read after an operand.
    QTest::newRow("run's script, - for standard input")
        << QStringList{"run", "-", "-p", "COM1"} << "run port=COM1 default baud=9600 <->";
    QTest::newRow("-- ends the options")
        << QStringList{"bridge", "--", "--link"} << "bridge default baud=9600 <--link>";
    QTest::newRow("serve's own") << QStringList{"serve",  "--pty",     "--link",
                                                "/tmp/l", "--replies", "r"}
                                 << "serve default baud=9600 pty= link=/tmp/l replies=r";
    QTest::newRow("serve's faults and pace")
        << QStringList{"serve", "--pty", "--paced", "--corrupt", "3", "--drop=2", "--stray"}
        << "serve default baud=9600 pty= paced= corrupt=3 drop=2 stray=";
    QTest::newRow("help for a command")
        << QStringList{"help", "send"} << "send default baud=9600 help";
    // "soon" is no valid --wait, yet no mistake is told: help is settled before a command's own
    // values are checked.
    QTest::newRow("--help takes a command's options unread")
        << QStringList{"send", "--wait", "soon", "-h"} << "send default baud=9600 help";
    // With no command there is nothing to check --pty against, so --help wins over "no command
    // given".
    QTest::newRow("--help alone takes any command's options")
        << QStringList{"--pty", "--help"} << "- default baud=9600 help";
    QTest::newRow("--version") << QStringList{"-V"} << "- default baud=9600 version";
    QTest::newRow("--wait-port in whole seconds") << QStringList{"--wait-port", "10", "run", "s"}
                                                  << "run default baud=9600 wait-port=10000ms <s>";
    // Seconds become whole milliseconds: 0.25 gives 250.
    QTest::newRow("--wait-port to the millisecond")
        << QStringList{"serve", "--wait-port=0.25"} << "serve default baud=9600 wait-port=250ms";
    // The longest time allowed, 86400 s or 86400000 ms, which still fits a 32-bit int. Zeros after
    // the point do not push it over the limit.
    QTest::newRow("--wait-port of a day") << QStringList{"send", "--wait-port", "86400.000"}
                                          << "send default baud=9600 wait-port=86400000ms";
}

void OptionReadingTest::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, read);
    QCOMPARE(summary(parseArguments(arguments)), read);
}

void OptionReadingTest::commandLineMistakes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList{"--port", "x"}
                                << "no command given (commands: ports, send, run, serve, bridge, "
                                   "session; see zeltorctl --help)";
    QTest::newRow("unknown command")
        << QStringList{"sned"}
        << "unknown command sned (commands: ports, send, run, serve, bridge, session)";
    QTest::newRow("unknown option of a command")
        << QStringList{"send", "--inst22"}
        << "send: unknown option --inst22 (see zeltorctl send --help)";
    QTest::newRow("unknown option, no command")
        << QStringList{"--bogus"} << "unknown option --bogus (see zeltorctl --help)";
    // Both mistakes are in the line, and --port has no value after it; the message must still name
    // --bogus.
    QTest::newRow("an unknown option is told before a missing value")
        << QStringList{"send", "--bogus", "--port"}
        << "send: unknown option --bogus (see zeltorctl send --help)";
    // -j is known, so only the letter x is named, as if it had been typed alone.
    QTest::newRow("unknown letter among short options")
        << QStringList{"send", "-jx"} << "send: unknown option -x (see zeltorctl send --help)";
    // --pty is in the table, but not for send, and gets the same message as a name that does not
    // exist.
    QTest::newRow("an option of another command")
        << QStringList{"send", "--pty"} << "send: unknown option --pty (see zeltorctl send --help)";
    QTest::newRow("an option of another command, as typed")
        << QStringList{"ports", "--wait", "5"}
        << "ports: unknown option --wait (see zeltorctl ports --help)";
    QTest::newRow("value missing") << QStringList{"send", "--port"} << "--port needs a value";
    QTest::newRow("value missing, short") << QStringList{"send", "-p"} << "-p needs a value";
    // For letters run together the message quotes the whole word, not just the letter p that lacks
    // its value.
    QTest::newRow("value missing after flags run together")
        << QStringList{"send", "-jp"} << "Missing value after '-jp'.";
    QTest::newRow("a value for a flag")
        << QStringList{"send", "--json=yes"} << "--json takes no value";
    QTest::newRow("a value for a short flag")
        << QStringList{"send", "-j=yes"} << "Unexpected value after '-j'.";
    // The last character is the letter O, not a zero: a number followed by anything else is
    // refused as a whole.
    QTest::newRow("baud not a number")
        << QStringList{"send", "--baud", "11520O"}
        << "--baud takes a line rate in bits per second (a whole number; 0 keeps the device's "
           "rate), not '11520O'";
    QTest::newRow("baud negative, short")
        << QStringList{"send", "-b", "-5"}
        << "--baud takes a line rate in bits per second (a whole number; 0 keeps the device's "
           "rate), not '-5'";
    // The rate is checked before help is settled, unlike --wait, which --help leaves unread.
    QTest::newRow("baud empty, even with --help")
        << QStringList{"--baud=", "--help"}
        << "--baud takes a line rate in bits per second (a whole number; 0 keeps the device's "
           "rate), not ''";
    // With the next row this fixes an order: a wrong rate first, then an option of another
    // command, then a wrong --wait.
    QTest::newRow("the rate is told before an option of another command")
        << QStringList{"send", "--pty", "--baud", "x"}
        << "--baud takes a line rate in bits per second (a whole number; 0 keeps the device's "
           "rate), not 'x'";
    QTest::newRow("an option of another command is told before a wrong --wait")
        << QStringList{"send", "--wait", "soon", "--pty"}
        << "send: unknown option --pty (see zeltorctl send --help)";
    QTest::newRow("wait not a number") << QStringList{"send", "--wait", "soon"}
                                       << "--wait takes milliseconds (0 or more), not 'soon'";
    QTest::newRow("wait negative")
        << QStringList{"send", "--wait=-1"} << "--wait takes milliseconds (0 or more), not '-1'";
    // One row for each refused form: 0.0001 is finer than a millisecond, .5 lacks a digit before
    // the point, 1e3 uses an exponent, and 86400.001 is one millisecond over the limit.
    for (const char* seconds : {"soon", "-1", "1.5s", "0.0001", ".5", "1e3", "86400.001", ""})
        QTest::newRow(qPrintable(QStringLiteral("wait-port '%1'").arg(seconds)))
            << QStringList{"send", "--wait-port", seconds}
            << QStringLiteral("--wait-port takes seconds (0 to 86400, e.g. 2 or 0.5), not '%1'")
                   .arg(seconds);
    QTest::newRow("wait-port is no option of ports")
        << QStringList{"ports", "--wait-port", "1"}
        << "ports: unknown option --wait-port (see zeltorctl ports --help)";
    // Although the last --wait is the one that counts, the earlier "soon" is still refused. An
    // earlier --baud is not looked at.
    QTest::newRow("every --wait is checked, an earlier one too")
        << QStringList{"send", "--wait", "soon", "--wait", "5"}
        << "--wait takes milliseconds (0 or more), not 'soon'";
    // 0 is refused although it is a whole number, as counts start at 1.
    QTest::newRow("a count of 0") << QStringList{"serve", "--drop", "0"}
                                  << "--drop takes a count (1 or more), not '0'";
    QTest::newRow("a count that is no number")
        << QStringList{"serve", "--corrupt=often"}
        << "--corrupt takes a count (1 or more), not 'often'";
    QTest::newRow("a negative count") << QStringList{"serve", "--corrupt", "-2"}
                                      << "--corrupt takes a count (1 or more), not '-2'";
}

void OptionReadingTest::commandLineMistakes() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    try {
        const Invocation invocation = parseArguments(arguments);
        // Reaching this line means no mistake was found; the summary in the message shows how the
        // words were read instead.
        QFAIL(qPrintable("read as " + summary(invocation)));
    } catch (const Failure& failure) {
        QCOMPARE(failure.message(), message);
        QCOMPARE(failure.status(), ExitStatus::Usage);
    }
}

void OptionReadingTest::sendLine_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("message"); // empty: read without a mistake
    QTest::newRow("none") << QStringList{} << ""
                          << "";
    QTest::newRow("every frame option, both forms")
        << QStringList{"--start", "7", "--inst=3", "--write", "--arg", "-1"}
        << "start=7|inst=3|write=|arg=-1"
        << "";
    QTest::newRow("--fields") << QStringList{"--fields", "1,2,3,4,5,6"} << "fields=1,2,3,4,5,6"
                              << "";
    QTest::newRow("the last counts") << QStringList{"--arg", "1", "--arg", "2"} << "arg=2"
                                     << "";
    // The word is split at its first "=" only, so the value is "=x". The summary adds its own "="
    // and shows "start==x".
    QTest::newRow("a value after = keeps its own =") << QStringList{"--start==x"} << "start==x"
                                                     << "";
    // --wait belongs to send on the command line but not to a script's send line, so it is named
    // as unknown, and its 5 is never reached.
    QTest::newRow("an option of the command line only") << QStringList{"--wait", "5"} << ""
                                                        << "send: unknown frame option --wait";
    QTest::newRow("a common option") << QStringList{"--inst", "3", "--port", "x"} << ""
                                     << "send: unknown frame option --port";
    QTest::newRow("no short names") << QStringList{"-p"} << ""
                                    << "send: unknown frame option -p";
    // "j" is a short name in the table; two dashes must not turn it into a long one.
    QTest::newRow("a short name in long form") << QStringList{"--j"} << ""
                                               << "send: unknown frame option --j";
    QTest::newRow("a word that is no option") << QStringList{"5"} << ""
                                              << "send: unknown frame option 5";
    QTest::newRow("names are not abbreviated or of another case")
        << QStringList{"--Inst", "3"} << ""
        << "send: unknown frame option --Inst";
    // The whole word is named as unknown, where the command line says of a flag that it takes no
    // value.
    QTest::newRow("a value for the flag") << QStringList{"--write=1"} << ""
                                          << "send: unknown frame option --write=1";
    // A mistake anywhere refuses the whole line; the --arg read before it does not count.
    QTest::newRow("the value missing") << QStringList{"--arg", "1", "--inst"} << ""
                                       << "--inst needs a value";
    QTest::newRow("a control character in the word shows as a number")
        << QStringList{"--\x1b[2J"} << ""
        << "send: unknown frame option --\\x1b[2J";
}

void OptionReadingTest::sendLine() {
    QFETCH(QStringList, words);
    QFETCH(QString, read);
    QFETCH(QString, message);
    try {
        const OptionValues values = OptionValues::ofSendLine(words);
        // Fails when a row that expects a mistake was read without one, and shows the values that
        // came out.
        QVERIFY2(message.isEmpty(), qPrintable("read as " + sendLineSummary(values)));
        QCOMPARE(sendLineSummary(values), read);
    } catch (const Failure& failure) {
        QCOMPARE(failure.message(), message);
        QCOMPARE(failure.status(), ExitStatus::Usage);
    }
}

void OptionReadingTest::aNameNotInTheTableIsAFaultOfTheProgram() {
    const OptionValues values = parseArguments({"send", "--wait", "20"}).options;
    // A given value wins over the fallback 500, and with no option given the fallback comes back.
    QCOMPARE(values.number("wait", 500), 20);
    QCOMPARE(OptionValues().number("wait", 500), 500);
    // A misspelt name must throw; a plain false would look like an option that was not given and
    // hide the slip.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, values.has("wiat"));
    // A short name is no long name.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, values.text("p"));
}

void OptionReadingTest::theTableIsWellFormed() {
    // Long and short names share this one list, so a name used twice is found whichever kind it
    // is.
    QStringList names;
    for (const OptionTable::Option& option : OptionTable::options) {
        const QString name = QLatin1String(option.name);
        QVERIFY2(!names.contains(name), qPrintable(name + " twice"));
        names << name;
        // An empty string means no short name. The pointer is read without a check, so an entry
        // must use "" and not null.
        if (*option.shortName) {
            QVERIFY2(!names.contains(QLatin1String(option.shortName)), option.shortName);
            names << QLatin1String(option.shortName);
            QCOMPARE(qstrlen(option.shortName), 1u);
        }
        // "=" separates a name from its value and "-" starts an option, so neither fits there.
        // Being longer than one character keeps a long name from looking like a short one.
        QVERIFY2(!name.contains('=') && !name.startsWith('-') && name.size() > 1, option.name);
        // A value name exactly for the options that take a value.
        QCOMPARE(!*option.valueName, option.kind == OptionTable::Kind::Flag);
        // An option with no bit set could be given nowhere, so each needs at least one command or
        // the send line.
        QVERIFY2(option.commands & (OptionTable::Every | OptionTable::SendLine), option.name);
        // A send line takes frame options by their long names only, so an option marked for it
        // must be in the Frame group and have no short name.
        QVERIFY2(!(option.commands & OptionTable::SendLine) ||
                     (option.group == OptionTable::Group::Frame && !*option.shortName),
                 option.name);
    }
    // A command's bit follows from its place in commandNames: the third name has 1u << 2 = 4.
    // Every must cover all these bits, and SendLine must stay clear of them, or an option for a
    // command would also pass in a script.
    for (std::size_t i = 0; i < std::size(OptionTable::commandNames); ++i) {
        QCOMPARE(OptionTable::commandBit(OptionTable::commandNames[i]), 1u << i);
        QVERIFY((1u << i) & OptionTable::Every);
        QVERIFY(!((1u << i) & OptionTable::SendLine));
    }
    // "help" is accepted as a first word but is no entry of commandNames, so it has no bit and no
    // options of its own.
    QCOMPARE(OptionTable::commandBit("help"), 0u);
}

QTEST_GUILESS_MAIN(OptionReadingTest)
#include "tst_option_reading.moc"
