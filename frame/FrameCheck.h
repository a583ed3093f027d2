#pragma once

#include "CommandFrame.h"

#include <cstdint>
#include <string>

// The one rule by which six bytes are judged a frame of the command's form, wherever frames are
// read: the answers zeltorctl prints, the frames a script expects and the frames a played device
// answers. A frame opens with the start byte; an instruction byte, three argument bytes (least
// significant first) and the checksum follow, the checksum being the sum of the five bytes
// before it by the frame's own rule.
namespace FrameCheck {

// The start byte of the frame at start, which the device's answers open with too.
inline constexpr std::uint8_t StartByte = 128;

enum class Verdict {
    Good,        // opens with the start byte and its checksum adds up
    NoStart,     // its first byte is not the start byte
    BadChecksum, // opens with the start byte, but the checksum does not add up
};

// `frame` points at CommandFrame::Size bytes.
Verdict check(const std::uint8_t* frame, std::uint8_t start = StartByte);
// The checksum the first five bytes call for.
std::uint8_t checksumFor(const std::uint8_t* frame);

// What a frame says, read by the same rules that composed it.
struct Contents {
    int code = 0;       // bits 0-6 of the instruction byte; an instruction when below 24
    bool write = false; // bit 7 of the instruction byte
    // Bytes 3 to 5, least significant first: 0..16777215 (no sign travels on the line).
    std::int32_t argument = 0;
    std::uint8_t checksum = 0; // as it came
    std::uint8_t expected = 0; // as the first five bytes call for it
};
Contents contentsOf(const std::uint8_t* frame);

// "INST_TAV_STATUS" for code 10; "instruction 99" for a code the list does not hold.
std::string instructionName(int code);

} // namespace FrameCheck
