#pragma once

#include "HostError.h"

// The host's error numbers (errno) sorted into the failures the port tells apart.
HostError hostError(int number);
