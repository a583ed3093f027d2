#pragma once

#include "HostError.h"

// The host's error numbers (GetLastError) sorted into the failures the port tells apart, with
// the component's own text where it has one and the system's description otherwise.
HostError hostError(unsigned long number);
// The current GetLastError, sorted so.
HostError lastHostError();
