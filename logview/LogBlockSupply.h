#pragma once

#include "LogBlock.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Where the log's blocks come from. It always holds the next block before it is needed, so a
// refusal by the host comes before a record, never in the middle of one; when the host refuses,
// the log turns full (it takes nothing more) and a reserve kept from the start is given back, so
// the rest of the program has room to go on.
class LogBlockSupply {
public:
    // `limitBytes`: the most the blocks may take (0: as much as the host gives). Takes the
    // reserve and the first spare block now; they follow `blocks`, which the supply appends to.
    LogBlockSupply(LogBlocks& blocks, std::size_t limitBytes);
    LogBlockSupply(const LogBlockSupply&) = delete;
    LogBlockSupply& operator=(const LogBlockSupply&) = delete;

    // Appends a new block to the blocks for a record of `payload` bytes (a line longer than a
    // block gets one of its own) and returns it; nullptr when the log is full.
    LogBlock* next(std::size_t payload);

    bool full() const { return m_full; }
    // Bytes the blocks take, the spare included.
    std::uint64_t heldBytes() const { return m_heldBytes; }
    std::size_t limitBytes() const { return m_limit; }

private:
    // A spare block, of the usual size or one for a single record of `payload` bytes.
    bool reserveSpare(std::size_t payload);
    void refuse();

    LogBlocks& m_blocks;
    std::unique_ptr<LogBlock> m_spare;
    std::unique_ptr<char[]> m_reserve; // given back when the log turns full
    std::size_t m_limit;
    std::uint64_t m_heldBytes = 0;
    bool m_full = false;
};
