#include "HostDisplay.h"

#include <cstdlib>

// A display is named in the environment: an X server, a Wayland compositor, or a platform Qt is
// told to use (offscreen, for one).
bool HostDisplay::available() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}
