#include "HostDisplay.h"

// Every desktop session of Windows has its display.
bool HostDisplay::available() {
    return true;
}
