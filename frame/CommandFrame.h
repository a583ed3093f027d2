#pragma once

#include <array>
#include <cstdint>

// The six-byte command frame, in sending order: start byte, instruction byte, three argument
// bytes (least significant first), checksum.
struct CommandFrame {
    static constexpr std::size_t Size = 6;
    static constexpr std::uint8_t WriteFlag = 0x80;

    std::array<std::uint8_t, Size> bytes{};
};

namespace FrameRules {

// The byte that goes on the line for a field's number: its low 8 bits, never clipped.
constexpr std::uint8_t lowByte(std::int32_t number) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(number) & 0xFFu);
}

// Instruction code 0..23, plus the write flag when set.
std::uint8_t instructionByte(int code, bool write);

// Bits 0-7, 8-15 and 16-23 of the argument's two's-complement form; bits 24-31 are dropped.
std::array<std::uint8_t, 3> argumentBytes(std::int32_t argument);

// Sum of the first five frame numbers with 32-bit wrap-around, low 8 bits: -5 gives 251.
std::uint8_t checksum(const std::array<std::int32_t, 5>& numbers);

} // namespace FrameRules
