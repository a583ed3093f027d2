#include "Arguments.h"

#include "Failure.h"
#include "OptionTable.h"

#include "TextToNumber.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <map>

namespace {

const QStringList Commands = {"ports", "send", "run", "serve", "bridge"};

// The longest --wait-port: a day.
constexpr qint64 MostWaitSeconds = 86400;

unsigned commandBit(const QString& command) {
    return 1u << unsigned(Commands.indexOf(command));
}

// A name as QCommandLineParser reports it (without dashes), as it was typed.
QString dashed(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The window's rule for the rate field, less forgiving: a text the window would quietly turn
// into 9600 is a mistake on a command line, and so is a negative rate.
std::int32_t rateOf(const QString& text) {
    const std::optional<std::int32_t> rate = parseWholeNumber(text.toStdU16String());
    if (!rate || *rate < 0)
        throw Failure::usage(QStringLiteral("--baud takes a line rate in bits per second (a whole "
                                            "number; 0 keeps the device's rate), not '%1'")
                                 .arg(text));
    return *rate;
}

// Seconds, decimal, to the millisecond: "2", "0.5".
qint64 waitOf(const QString& text) {
    static const QRegularExpression seconds(QStringLiteral("^(\\d{1,5})(?:\\.(\\d{1,3}))?$"));
    const QRegularExpressionMatch match = seconds.match(text);
    const qint64 ms = match.hasMatch() ? match.captured(1).toLongLong() * 1000 +
                                             match.captured(2).leftJustified(3, '0').toLongLong()
                                       : -1;
    if (ms < 0 || ms > MostWaitSeconds * 1000)
        throw Failure::usage(QStringLiteral("--wait-port takes seconds (0 to %1, e.g. 2 or 0.5), "
                                            "not '%2'")
                                 .arg(MostWaitSeconds)
                                 .arg(text));
    return ms;
}

[[noreturn]] void parseFailed(const QCommandLineParser& parser, const QStringList& arguments) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QStringList positional = parser.positionalArguments();
        const QString command = !positional.isEmpty() && Commands.contains(positional.first())
                                    ? positional.first()
                                    : QString();
        Option::unknown(command, dashed(unknown.first()));
    }
    // The one other way a known option fails: its value is missing at the end.
    const QString last = arguments.isEmpty() ? QString() : arguments.last();
    const OptionTable::Option* option = OptionTable::find(last.mid(last.startsWith("--") ? 2 : 1));
    if (last.startsWith('-') && option && *option->valueName)
        throw Failure::usage(QStringLiteral("%1 needs a value").arg(last));
    // Or a value was given to one that takes none.
    for (const QString& argument : arguments) {
        const QString name = argument.section('=', 0, 0);
        option = name.startsWith("--") ? OptionTable::find(name.mid(2)) : nullptr;
        if (option && !*option->valueName && argument.contains('='))
            throw Failure::usage(QStringLiteral("%1 takes no value").arg(name));
    }
    throw Failure::usage(parser.errorText());
}

} // namespace

Invocation parseArguments(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    for (const OptionTable::Option& option : OptionTable::options) {
        QStringList names;
        if (*option.shortName)
            names << QLatin1String(option.shortName);
        names << QLatin1String(option.name);
        QCommandLineOption declared(names);
        declared.setValueName(QLatin1String(option.valueName));
        parser.addOption(declared);
    }
    if (!parser.parse(QStringList{QStringLiteral("zeltorctl")} + arguments))
        parseFailed(parser, arguments);

    Invocation invocation;
    invocation.help = parser.isSet(QStringLiteral("help"));
    invocation.version = parser.isSet(QStringLiteral("version"));
    QStringList operands = parser.positionalArguments();
    if (!operands.isEmpty() && operands.first() == "help") {
        invocation.help = true;
        operands.removeFirst();
    }
    if (!operands.isEmpty()) {
        invocation.command = operands.takeFirst();
        if (!Commands.contains(invocation.command))
            throw Failure::usage(QStringLiteral("unknown command %1 (commands: %2)")
                                     .arg(invocation.command, Commands.join(", ")));
    }
    if (invocation.command.isEmpty() && !invocation.help && !invocation.version)
        throw Failure::usage(QStringLiteral("no command given (commands: %1; see zeltorctl --help)")
                                 .arg(Commands.join(", ")));

    CommonOptions& common = invocation.common;
    common.port = parser.value(QStringLiteral("port"));
    if (parser.isSet(QStringLiteral("baud"))) {
        common.baud = rateOf(parser.value(QStringLiteral("baud")));
        common.baudGiven = true;
    }
    common.logFile = parser.value(QStringLiteral("log"));
    if (parser.isSet(QStringLiteral("wait-port")))
        common.waitPortMs = waitOf(parser.value(QStringLiteral("wait-port")));
    common.json = parser.isSet(QStringLiteral("json"));

    // The command's own options, by their long names, in the order given.
    std::map<QString, int> taken;
    for (const QString& name : parser.optionNames()) {
        const OptionTable::Option* option = OptionTable::find(name);
        if (!invocation.command.isEmpty() && !(option->commands & commandBit(invocation.command)))
            Option::unknown(invocation.command, dashed(name));
        if (option->group == OptionTable::Group::Common)
            continue;
        const QString longName = QLatin1String(option->name);
        invocation.rest << QStringLiteral("--") + longName;
        if (*option->valueName)
            invocation.rest << parser.values(longName).value(taken[longName]++);
    }
    invocation.rest << operands;
    return invocation;
}

namespace Option {

bool is(const QString& argument, const QString& name) {
    return argument == name || (argument.startsWith(name) && argument.size() > name.size() &&
                                argument[name.size()] == '=');
}

QString value(const QStringList& arguments, int& at, const QString& name) {
    const QString& argument = arguments[at];
    if (argument.size() > name.size())
        return argument.mid(name.size() + 1);
    if (at + 1 >= arguments.size())
        throw Failure::usage(QStringLiteral("%1 needs a value").arg(name));
    return arguments[++at];
}

int milliseconds(const QStringList& arguments, int& at, const QString& name) {
    const QString text = value(arguments, at, name);
    bool ok = false;
    const int ms = text.toInt(&ok);
    if (!ok || ms < 0)
        throw Failure::usage(
            QStringLiteral("%1 takes milliseconds (0 or more), not '%2'").arg(name, text));
    return ms;
}

void unknown(const QString& command, const QString& argument) {
    if (command.isEmpty())
        throw Failure::usage(
            QStringLiteral("unknown option %1 (see zeltorctl --help)").arg(argument));
    if (argument.startsWith('-'))
        throw Failure::usage(QStringLiteral("%1: unknown option %2 (see zeltorctl %1 --help)")
                                 .arg(command, argument));
    throw Failure::usage(QStringLiteral("%1: unexpected argument %2 (see zeltorctl %1 --help)")
                             .arg(command, argument));
}

} // namespace Option
