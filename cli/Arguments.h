#pragma once

#include "RateText.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// The options every command takes, wherever they stand on the command line.
struct CommonOptions {
    QString port;                              // COMn or a device path; empty when not given
    std::int32_t baud = RateText::DefaultRate; // 0 keeps the device's rate
    bool baudGiven = false;                    // --baud stood on the command line
    QString logFile;                           // empty: no log file
    qint64 waitPortMs = 0; // --wait-port: how long a port may take to appear and be free
    bool json = false;
};

// The command line split into the command, the common options and what the command reads itself.
struct Invocation {
    QString command; // empty with --help or --version alone
    CommonOptions common;
    // The command's own options, each as "--name" and its value (if it takes one), in the order
    // given, then its operands.
    QStringList rest;
    bool help = false; // --help (or "help COMMAND")
    bool version = false;
};

// Parses by the option table. Throws Failure::usage for an unknown command, an option the command
// does not take, an option without its value, a --baud that is not a rate, a stray operand.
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
