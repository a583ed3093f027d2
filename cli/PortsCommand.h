#pragma once

#include "Arguments.h"

// zeltorctl ports: the ports of the table that are present, and whether each is free.
int portsCommand(const CommonOptions& common, const OptionValues& options);
