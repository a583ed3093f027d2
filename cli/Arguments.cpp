#include "Arguments.h"

#include "Failure.h"
#include "OptionTable.h"

#include <algorithm>

namespace {

using OptionTable::Option;

QStringList commandList() {
    QStringList names;
    for (const char* name : OptionTable::commandNames)
        names << QLatin1String(name);
    return names;
}

// A name as it was looked up (without dashes), as it is typed.
QString dashed(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// One option as it stood, with its value (empty for a flag).
struct Given {
    const Option* option;
    QString name; // as looked up: "p" for -p
    QString value;
};

// The words of a command line sorted into options and operands, and what was wrong with them.
class CommandLine {
public:
    explicit CommandLine(const QStringList& arguments)
        : m_arguments(arguments) {
        bool operandsOnly = false;
        for (m_at = 0; m_at < arguments.size(); ++m_at) {
            const QString& argument = arguments[m_at];
            if (operandsOnly || argument == QLatin1String("-") || !argument.startsWith('-'))
                operands << argument;
            else if (argument == QLatin1String("--"))
                operandsOnly = true;
            else if (argument.startsWith(QLatin1String("--")))
                longOption(argument);
            else
                shortOptions(argument);
        }
    }

    // Throws for the first mistake that the order of the checks names first.
    void check() const {
        if (!m_unknown.isEmpty()) {
            const QString command =
                !operands.isEmpty() && OptionTable::commandBit(operands.first().toStdString())
                    ? operands.first()
                    : QString();
            unknownArgument(command, dashed(m_unknown.first()));
        }
        if (!m_failed)
            return;
        // The one other way a known option fails: its value is missing at the end.
        const QString last = m_arguments.isEmpty() ? QString() : m_arguments.last();
        const Option* option = OptionTable::find(last.mid(last.startsWith("--") ? 2 : 1));
        if (last.startsWith('-') && option && option->kind != OptionTable::Kind::Flag)
            throw Failure::usage(QStringLiteral("%1 needs a value").arg(last));
        // Or a value was given to one that takes none.
        for (const QString& argument : m_arguments) {
            const QString name = argument.section('=', 0, 0);
            option = name.startsWith("--") ? OptionTable::find(name.mid(2)) : nullptr;
            if (option && option->kind == OptionTable::Kind::Flag && argument.contains('='))
                throw Failure::usage(QStringLiteral("%1 takes no value").arg(name));
        }
        throw Failure::usage(m_error);
    }

    QList<Given> given;
    QStringList operands;

private:
    void longOption(const QString& argument) {
        const QString name = argument.mid(2).section('=', 0, 0);
        if (const Option* option = known(name)) {
            if (option->kind == OptionTable::Kind::Flag)
                given.append({option, name, QString()});
            value(*option, name, argument);
        }
    }

    // "-jb 9600": letters run together, each a flag but the last, whose value is the word's
    // rest ("-b9600", "-b=9600") or the next word.
    void shortOptions(const QString& argument) {
        QString name;
        for (qsizetype at = 1; at < argument.size(); ++at) {
            name = argument.mid(at, 1);
            const Option* option = known(name);
            if (!option)
                continue;
            if (option->kind != OptionTable::Kind::Flag) {
                if (at + 1 == argument.size())
                    break;
                if (argument[at + 1] == '=')
                    ++at;
                given.append({option, name, argument.mid(at + 1)});
                return;
            }
            given.append({option, name, QString()});
            if (at + 1 < argument.size() && argument[at + 1] == '=')
                break;
        }
        if (const Option* option = OptionTable::find(name))
            value(*option, name, argument);
    }

    const Option* known(const QString& name) {
        const Option* option = OptionTable::find(name);
        if (!option) {
            m_unknown << name;
            m_failed = true;
        }
        return option;
    }

    // The value of the option last named in `argument`: after its "=", or the next word. A flag
    // takes none.
    void value(const Option& option, const QString& name, const QString& argument) {
        const qsizetype assign = argument.indexOf('=');
        if (option.kind == OptionTable::Kind::Flag) {
            if (assign >= 0)
                fail(QStringLiteral("Unexpected value after '%1'.").arg(argument.left(assign)));
        } else if (assign >= 0) {
            given.append({&option, name, argument.mid(assign + 1)});
        } else if (m_at + 1 < m_arguments.size()) {
            given.append({&option, name, m_arguments[++m_at]});
        } else {
            fail(QStringLiteral("Missing value after '%1'.").arg(argument));
        }
    }

    void fail(const QString& error) {
        m_failed = true;
        m_error = error;
    }

    const QStringList& m_arguments;
    qsizetype m_at = 0;
    QStringList m_unknown; // names no option has, in order
    bool m_failed = false;
    QString m_error; // the last mistake of another kind, in the words a parser would say it
};

} // namespace

Invocation parseArguments(const QStringList& arguments) {
    CommandLine line(arguments);
    line.check();

    Invocation invocation;
    QStringList operands = line.operands;
    if (!operands.isEmpty() && operands.first() == "help") {
        invocation.help = true;
        operands.removeFirst();
    }
    const QStringList commands = commandList();
    if (!operands.isEmpty()) {
        invocation.command = operands.takeFirst();
        if (!commands.contains(invocation.command))
            throw Failure::usage(QStringLiteral("unknown command %1 (commands: %2)")
                                     .arg(invocation.command, commands.join(", ")));
    }
    // The common options by the last one given of each: an earlier value is overridden
    // unread.
    for (qsizetype i = 0; i < line.given.size(); ++i) {
        const Given& given = line.given[i];
        const auto later = std::find_if(line.given.begin() + i + 1, line.given.end(),
                                        [&](const Given& g) { return g.option == given.option; });
        if (given.option->group == OptionTable::Group::Common && later == line.given.end())
            invocation.options.set(*given.option, given.value);
    }
    invocation.help = invocation.help || invocation.options.has("help");
    invocation.version = invocation.options.has("version");
    if (invocation.command.isEmpty() && !invocation.help && !invocation.version)
        throw Failure::usage(QStringLiteral("no command given (commands: %1; see zeltorctl --help)")
                                 .arg(commands.join(", ")));

    CommonOptions& common = invocation.common;
    const OptionValues& values = invocation.options;
    common.port = values.text("port");
    common.baudGiven = values.has("baud");
    common.baud = std::int32_t(values.number("baud", common.baud));
    common.logFile = values.text("log");
    common.waitPortMs = values.number("wait-port", 0);
    common.json = values.has("json");
    common.frames = values.has("frames");
    common.hex = values.has("hex");

    // The command's own options: only those it takes, each value checked by its kind (not for
    // the help, which reads none of them).
    const unsigned command = OptionTable::commandBit(invocation.command.toStdString());
    for (const Given& given : line.given)
        if (command != 0 && !(given.option->commands & command))
            unknownArgument(invocation.command, dashed(given.name));
    if (!invocation.help && !invocation.version)
        for (const Given& given : line.given)
            if (given.option->group != OptionTable::Group::Common)
                invocation.options.set(*given.option, given.value);
    for (const QString& operand : operands)
        invocation.options.addOperand(operand);
    return invocation;
}

void unknownArgument(const QString& command, const QString& argument) {
    if (command.isEmpty())
        throw Failure::usage(
            QStringLiteral("unknown option %1 (see zeltorctl --help)").arg(argument));
    if (argument.startsWith('-'))
        throw Failure::usage(QStringLiteral("%1: unknown option %2 (see zeltorctl %1 --help)")
                                 .arg(command, argument));
    throw Failure::usage(QStringLiteral("%1: unexpected argument %2 (see zeltorctl %1 --help)")
                             .arg(command, argument));
}
