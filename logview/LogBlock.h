#pragma once

#include "CommandFrame.h"
#include "LogRecord.h"
#include "LogTimeSteps.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

// One allocation of the log's records: payload from the front, each record's end word (4 bytes)
// from the back, so small groups and large ones fill a block alike.
//
// A record's end word holds whether it is a received group (else a line), the step of its time
// from the record before it (in a block of the usual size, whose ends need fewer bits) and its
// end in the block. A step that does not fit (a second or more, or back) is marked there and
// kept at the front of the record's payload instead (LogTimeSteps).
//
// After the step, a received group is its bytes. A line is a tag byte, the head the tag names,
// then the line's UTF-8 exactly as the log shows it, so the log's text and its offsets need
// nothing from the head. The tag's low four bits count the LEB128 values of the head; its high
// bits name what the line is:
//   Text   0x00, no head: a line as given.
//   Frame  0x05, the lengths of the first five field texts of a sent frame ("MSG Sent: " and the
//          six texts, one blank apart: the sixth is the rest of the line).
// A new kind of line takes a tag of its own (kind << 4 | values in its head), a case in kindOf()
// and in the save writer (LogSaveWriter), and an append of the store that writes its head.
struct LogBlock {
    // Payload of a usual block: large enough that a flood of 8192-byte groups wastes little at
    // block ends, small enough that obtaining the next one is cheap.
    static constexpr std::size_t Bytes = std::size_t(1) << 20;

    static constexpr std::uint32_t ReceivedFlag = 0x80000000u;
    static constexpr std::uint32_t WideEndMask = 0x7fffffffu; // a block of one long line
    static constexpr int EndBits = 21;
    static constexpr std::uint32_t EndMask = (1u << EndBits) - 1;
    static constexpr std::uint32_t StepMask = 0x3ffu;
    static constexpr std::uint32_t StepInPayload = StepMask;

    enum Tag : std::uint8_t {
        Text = 0x00,
        Frame = CommandFrame::Size - 1, // five field lengths
    };
    static constexpr std::uint8_t headValues(std::uint8_t tag) { return tag & 0x0f; }

    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint32_t capacity = 0;
    std::uint32_t used = 0;
    int records = 0;
    int firstRecord = 0;
    std::int64_t firstTime = 0; // of its first record
    std::int64_t lastTime = 0;  // of its newest record

    // A block of `size` bytes (rounded up for the end words); nullptr when the host refuses.
    static std::unique_ptr<LogBlock> make(std::size_t size);

    std::uint32_t endWord(int local) const {
        std::uint32_t word;
        std::memcpy(&word, endSlot(local), sizeof word);
        return word;
    }
    void setEnd(int local, std::uint32_t word) { std::memcpy(endSlot(local), &word, sizeof word); }
    // A block of one line longer than the usual block; its record's step is 0 (the first).
    bool wide() const { return capacity > Bytes; }
    std::uint32_t start(int local) const { return local == 0 ? 0 : end(local - 1); }
    std::uint32_t end(int local) const { return endWord(local) & (wide() ? WideEndMask : EndMask); }
    bool received(int local) const { return endWord(local) & ReceivedFlag; }
    std::uint32_t stepBits(int local) const {
        return wide() ? 0 : (endWord(local) >> EndBits) & StepMask;
    }
    // Milliseconds since the block's record before (0 for the first).
    std::int64_t step(int local) const {
        const std::uint32_t bits = stepBits(local);
        if (bits != StepInPayload)
            return bits;
        std::int64_t s;
        LogTimeSteps::readStep(bytes.get() + start(local), &s);
        return s;
    }
    // When the record was logged (LogTime's milliseconds).
    std::int64_t time(int local) const {
        std::int64_t t = firstTime;
        for (int i = 1; i <= local; ++i)
            t += step(i);
        return t;
    }
    // Where the record's tag (a line) or bytes (a group) begin, after its time step.
    const std::uint8_t* afterStep(int local) const {
        const std::uint8_t* p = bytes.get() + start(local);
        return stepBits(local) == StepInPayload ? LogTimeSteps::skipStep(p) : p;
    }
    // A line's tag; Text for a group, which has none.
    std::uint8_t tag(int local) const { return received(local) ? Text : *afterStep(local); }
    LogRecord::Kind kindOf(int local) const {
        if (received(local))
            return LogRecord::Kind::Received;
        return tag(local) == Frame ? LogRecord::Kind::Sent : LogRecord::Kind::Text;
    }
    // The group's bytes or the line's UTF-8.
    const std::uint8_t* body(int local, std::size_t* size) const {
        const std::uint8_t* p = afterStep(local);
        if (!received(local)) {
            const std::uint8_t values = headValues(*p++);
            for (std::uint8_t i = 0; i < values; ++i)
                p = LogTimeSteps::skipLeb128(p);
        }
        *size = std::size_t(bytes.get() + end(local) - p);
        return p;
    }
    // A sent frame's six texts, from its line by the lengths in its head.
    void frameFields(int local, std::array<std::string_view, CommandFrame::Size>* fields) const;

    // Payload bytes a record's time step takes (none when its end word holds it).
    static std::size_t stepBytes(std::int64_t step) {
        return step >= 0 && step < StepInPayload ? 0 : LogTimeSteps::stepSize(step);
    }
    bool fits(std::size_t payload) const {
        return std::size_t(used) + payload + sizeof(std::uint32_t) * (std::size_t(records) + 1) <=
               capacity;
    }
    // Begins a record of `body` bytes (after its step) at `step` from the record before: returns
    // where the body goes, and the bits its end word takes for the step.
    std::uint8_t* beginRecord(std::int64_t step, std::uint32_t* endBits) {
        std::uint8_t* at = bytes.get() + used;
        if (stepBytes(step) == 0) {
            *endBits = std::uint32_t(step) << EndBits; // 0 in a wide block: its first record
            return at;
        }
        *endBits = StepInPayload << EndBits;
        return LogTimeSteps::writeStep(at, step);
    }
    // The record begun ends at `end` (its end word set): the block counts it.
    void endRecord(std::uint32_t end, std::int64_t time) {
        if (records == 0)
            firstTime = time;
        lastTime = time;
        used = end;
        ++records;
    }

private:
    std::uint32_t* endSlot(int local) const {
        return reinterpret_cast<std::uint32_t*>(bytes.get() + capacity) - 1 - local;
    }
};

static_assert(LogBlock::Bytes <= LogBlock::EndMask, "a usual block's ends fit their bits");
static_assert(((LogBlock::StepMask << LogBlock::EndBits) & LogBlock::ReceivedFlag) == 0,
              "the step's bits are its own");

// The store's blocks, oldest first; each record's index is its block's firstRecord plus its
// place in the block.
using LogBlocks = std::vector<std::unique_ptr<LogBlock>>;
