#pragma once

#include "Arguments.h"

#include "TSerialPort.h"

#include <memory>

class LogWriter;

// Opens the port of --port at the rate of --baud as the window's "Open Port" would, without a
// prompt. Every failure becomes one line for standard error with exit status 2 (a --port that
// names no port at all: 64); so does the loss of the port later, which ends the run. With a
// `log`, the port's events go into it (PortLog): the open refused, or opened and what follows.
std::unique_ptr<TSerialPort> openPort(const CommonOptions& options, const QString& command,
                                      LogWriter* log = nullptr);
// The device a port stands for: its path, or a serial server's URL.
QString devicePath(const TSerialPort& port);
