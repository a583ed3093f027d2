/*
 * Reduces instruction codes, arguments and checksum sums to single bytes by keeping low bits, so
 * an oversized number wraps and is never refused.
 */
#include "CommandFrame.h"

std::uint8_t FrameRules::instructionByte(int code, bool write) {
    return lowByte(write ? code + CommandFrame::WriteFlag : code);
}

std::array<std::uint8_t, 3> FrameRules::argumentBytes(std::int32_t argument) {
    const auto bits = static_cast<std::uint32_t>(argument);
    // -2 gives 254, 255, 255.
    return {lowByte(std::int32_t(bits)), lowByte(std::int32_t(bits >> 8)),
            lowByte(std::int32_t(bits >> 16))};
}

std::uint8_t FrameRules::checksum(const std::array<std::int32_t, 5>& numbers) {
    std::uint32_t sum = 0;
    // Unsigned addition wraps, where a signed sum could overflow.
    for (std::int32_t n : numbers)
        sum += static_cast<std::uint32_t>(n);
    return static_cast<std::uint8_t>(sum & 0xFFu);
}
