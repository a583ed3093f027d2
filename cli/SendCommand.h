#pragma once

#include "Arguments.h"

// zeltorctl send: one frame, then what comes back within --wait milliseconds.
int sendCommand(const CommonOptions& common, const OptionValues& options);
