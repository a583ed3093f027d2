#pragma once

#include "Arguments.h"

// zeltorctl run SCRIPT: sends and expects line by line; exit 1 at the first expectation missed.
int runCommand(const CommonOptions& common, const OptionValues& options);
