#pragma once

#include "RateText.h"

#include <QString>
#include <QStringList>

// The options every command takes, wherever they stand on the command line.
struct CommonOptions {
    QString port;          // COMn or a device path; empty when not given
    QString baud = RateText::StartText; // read by the window's rule when the port opens
    QString logFile;       // empty: no log file
    bool json = false;
};

// The command line split into the command, the common options and what the command reads itself.
struct Invocation {
    QString command; // empty with --help or --version alone
    CommonOptions common;
    QStringList rest;  // the command's own options and operands, in order
    bool help = false; // --help (or "help COMMAND")
    bool version = false;
};

// Throws Failure::usage for an unknown command or a common option without its value.
Invocation parseArguments(const QStringList& arguments);

// Helpers for the commands' own options, "--name VALUE" or "--name=VALUE".
namespace Option {

// True when `argument` is `name` itself or `name=...`.
bool is(const QString& argument, const QString& name);
// The value of the option at `at`, moving `at` past a separate value. Throws when there is none.
QString value(const QStringList& arguments, int& at, const QString& name);
// The value read as milliseconds (0 or more, decimal). Throws when it is not.
int milliseconds(const QStringList& arguments, int& at, const QString& name);
// Fails for an argument no option of the command knows.
[[noreturn]] void unknown(const QString& command, const QString& argument);

} // namespace Option
