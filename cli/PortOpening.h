#pragma once

#include "Arguments.h"

#include "TSerialPort.h"

#include <memory>

// Opens the port of --port at the rate of --baud as the window's "Open Port" would, without a
// prompt. Every failure becomes one line for standard error with exit status 2 (a --port that
// names no port at all: 64); so does the loss of the port later, which ends the run.
std::unique_ptr<TSerialPort> openPort(const CommonOptions& options, const QString& command);
