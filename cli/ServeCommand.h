#pragma once

#include "Arguments.h"

// zeltorctl serve: plays the device, on --port or on a pseudo-terminal of its own (--pty).
int serveCommand(const CommonOptions& common, const OptionValues& options);
