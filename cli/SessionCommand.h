#pragma once

#include "Arguments.h"

// One open of the port, then requests read one a line from standard input, each answered on
// standard output as it is done.
int sessionCommand(const CommonOptions& common, const OptionValues& options);
