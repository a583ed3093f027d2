#pragma once

#include "OptionValues.h"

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
    bool frames = false; // --frames: what comes back read as frames
    bool hex = false;    // --hex: bytes in hexadecimal in the lines printed and logged
};

// The command line read by the option table: the command, the common options, and the typed
// values of the command's own options with its operands.
struct Invocation {
    QString command; // empty with --help or --version alone
    CommonOptions common;
    OptionValues options;
    bool help = false; // --help (or "help COMMAND")
    bool version = false;
};

// Reads by the option table, as getopt-style programs do: "--name VALUE", "--name=VALUE", short
// options "-p VALUE", "-pVALUE" and "-jb 9600", options before and after operands, "--" ending
// the options. Throws Failure::usage for an unknown command, an option the command does not
// take, an option without its value, a value its kind refuses.
Invocation parseArguments(const QStringList& arguments);

// Fails for an argument no option of the command knows (an empty command: of zeltorctl's).
[[noreturn]] void unknownArgument(const QString& command, const QString& argument);
