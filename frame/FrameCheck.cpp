/*
 * Judges and takes apart the six bytes at a pointer; the verdict and the expected checksum both
 * come from checksumFor, so they cannot disagree.
 */
#include "FrameCheck.h"

#include "InstructionTable.h"

namespace FrameCheck {

std::uint8_t checksumFor(const std::uint8_t* frame) {
    return FrameRules::checksum({frame[0], frame[1], frame[2], frame[3], frame[4]});
}

Verdict check(const std::uint8_t* frame, std::uint8_t start) {
    if (frame[0] != start)
        return Verdict::NoStart;
    return frame[5] == checksumFor(frame) ? Verdict::Good : Verdict::BadChecksum;
}

Contents contentsOf(const std::uint8_t* frame) {
    Contents c;
    c.code = frame[1] & ~CommandFrame::WriteFlag;
    c.write = (frame[1] & CommandFrame::WriteFlag) != 0;
    // Bytes 16, 39, 0 give 16 + 39 * 256 = 10000. The last one ends at bit 23, so the result is
    // never negative.
    c.argument =
        std::int32_t(frame[2]) | std::int32_t(frame[3]) << 8 | std::int32_t(frame[4]) << 16;
    c.checksum = frame[5];
    c.expected = checksumFor(frame);
    return c;
}

std::string instructionName(int code) {
    // name() throws for a code outside the table, and seven bits can hold up to 127.
    if (code < 0 || code >= InstructionTable::Count)
        return "instruction " + std::to_string(code);
    return std::string(InstructionTable::name(code));
}

} // namespace FrameCheck
