#pragma once

// Whether the host offers the program a display to open its window on (host/posix, host/win).
namespace HostDisplay {

// Qt aborts with several lines of advice when it finds no display; an operator who started the
// program from a shell without one should get one clear sentence instead.
bool available();

} // namespace HostDisplay
