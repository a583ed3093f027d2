/*
 * Hands a command frame to a serial port byte by byte, after a single check for room.
 */
#include "FrameSending.h"

#include "SerialExceptions.h"
#include "TSerialPort.h"

bool FrameSending::queueWhole(TSerialPort& port, const CommandFrame& frame) {
    // A port that is not open skips this check and leaves the answer to SendByte().
    if (port.state() == TSerialPort::State::Open && port.OutFree() < int(CommandFrame::Size))
        throw EOutputBufferTooSmall();
    for (const std::uint8_t byte : frame.bytes)
        port.SendByte(byte);
    return port.state() == TSerialPort::State::Open;
}
