#pragma once

#include "CommandFrame.h"

class TSerialPort;

namespace FrameSending {

// Queues the frame's six bytes, BYTE1 first, whole or not at all: a torn frame desynchronises
// the device. With fewer than six free places it throws EOutputBufferTooSmall before any byte;
// not open, the first byte throws ECommNotOpen. False while the port is closing: the bytes never
// leave, so nothing may log them as sent.
bool queueWhole(TSerialPort& port, const CommandFrame& frame);

} // namespace FrameSending
