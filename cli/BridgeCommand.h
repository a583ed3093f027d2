#pragma once

#include "Arguments.h"

// zeltorctl bridge URL [--link PATH]: a pseudo-terminal whose far end is a port on a serial
// server, for a program that opens only local ports (the window): its bytes both ways, the rate
// it sets and the discards of its open and close reach the server; a lost server hangs the
// pseudo-terminal up, and a new one is linked once the server answers again.
int bridgeCommand(const CommonOptions& common, const OptionValues& options);
