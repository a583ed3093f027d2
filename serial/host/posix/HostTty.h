#pragma once

#include <QtGlobal>

#include <optional>

// The few questions about a terminal device that Qt SerialPort does not answer. Each is one
// ioctl on a handle the caller owns; nothing here opens or closes anything.
class HostTty {
public:
    // The device's current output rate in bits per second (also non-standard rates).
    static std::optional<qint32> currentRate(int fd);
    // Bytes handed to the driver that have not left the machine yet; 0 when the device
    // cannot tell (a pseudo-terminal forwards at once).
    static int outputQueued(int fd);
    // Bytes the driver has received that nobody has read yet.
    static int inputQueued(int fd);
    // True when some holder put the device in the kernel's exclusive mode (TIOCEXCL). Needed
    // because the kernel lets a privileged user open an exclusive device anyway.
    static bool exclusiveModeSet(int fd);
    // True when the device behind the handle is gone: unplugged, or the far end of a
    // pseudo-terminal closed (the kernel then reports a hang-up or an error on the handle).
    static bool hungUp(int fd);
    // True when the handle is a terminal (a fifo, a plain file or /dev/null is not).
    static bool isTerminal(int fd);
};
