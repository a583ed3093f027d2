#include "Arguments.h"

#include "Failure.h"

namespace {

const QStringList Commands = {"ports", "send", "run", "serve"};

bool takeCommon(const QStringList& arguments, int& at, CommonOptions& common) {
    const QString& argument = arguments[at];
    if (Option::is(argument, "--port"))
        common.port = Option::value(arguments, at, "--port");
    else if (Option::is(argument, "--baud"))
        common.baud = Option::value(arguments, at, "--baud");
    else if (Option::is(argument, "--log"))
        common.logFile = Option::value(arguments, at, "--log");
    else if (argument == "--json")
        common.json = true;
    else
        return false;
    return true;
}

} // namespace

Invocation parseArguments(const QStringList& arguments) {
    Invocation invocation;
    for (int at = 0; at < arguments.size(); ++at) {
        const QString& argument = arguments[at];
        if (takeCommon(arguments, at, invocation.common))
            continue;
        if (argument == "--help" || argument == "-h") {
            invocation.help = true;
            continue;
        }
        if (invocation.command.isEmpty()) {
            if (argument == "--version") {
                invocation.version = true;
                continue;
            }
            if (argument == "help") {
                invocation.help = true;
                continue;
            }
            if (argument.startsWith('-'))
                throw Failure::usage(
                    QStringLiteral("unknown option %1 (see zeltorctl --help)").arg(argument));
            if (!Commands.contains(argument))
                throw Failure::usage(QStringLiteral("unknown command %1 (commands: %2)")
                                         .arg(argument, Commands.join(", ")));
            invocation.command = argument;
            continue;
        }
        invocation.rest << argument;
    }
    if (invocation.command.isEmpty() && !invocation.help && !invocation.version)
        throw Failure::usage(QStringLiteral("no command given (commands: %1; see zeltorctl --help)")
                                 .arg(Commands.join(", ")));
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
    if (argument.startsWith('-'))
        throw Failure::usage(QStringLiteral("%1: unknown option %2 (see zeltorctl %1 --help)")
                                 .arg(command, argument));
    throw Failure::usage(QStringLiteral("%1: unexpected argument %2 (see zeltorctl %1 --help)")
                             .arg(command, argument));
}

} // namespace Option
