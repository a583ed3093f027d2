#pragma once

#include "LogBlock.h"

#include <QtGlobal>

#include <cstdint>
#include <unordered_map>
#include <vector>

// Where each line of the log's text starts, found without making the text before it. The text
// is every record's line followed by a line break (carriage return, line feed). The length of
// each block's lines is summed once, in block order, when someone first asks for an offset in or
// after it; the starts of the lines within a block are kept for a few blocks at a time.
class LogLineIndex {
public:
    // The line break's length in characters.
    static constexpr qsizetype BreakLength = 2;

    explicit LogLineIndex(const LogBlocks& blocks)
        : m_blocks(blocks) {}
    LogLineIndex(const LogLineIndex&) = delete;
    LogLineIndex& operator=(const LogLineIndex&) = delete;

    int lineCount() const {
        return m_blocks.empty() ? 0 : m_blocks.back()->firstRecord + m_blocks.back()->records;
    }
    qsizetype textLength() const;
    // Where a line starts; lineCount() gives the end of the text.
    qsizetype lineStart(int index) const;
    // The line holding `position` (its break included); lineCount() for the end of the text.
    int lineAt(qsizetype position) const;
    // `position` itself, or, when it falls between the two characters of a line break, the
    // break's start (direction < 0) or its end (direction > 0).
    qsizetype outOfBreak(qsizetype position, int direction) const;
    // The block holding a record (0 <= index < lineCount()).
    int blockOfRecord(int index) const;

private:
    // A block's text: where it starts, and the length of its first `records` lines with their
    // breaks.
    struct Sums {
        qsizetype base = 0;
        qsizetype length = 0;
        int records = 0;
    };
    void measureTo(int block) const;
    const std::vector<std::uint32_t>& offsetsOf(int block) const;
    int blockOfPosition(qsizetype position) const;

    const LogBlocks& m_blocks;
    mutable std::vector<Sums> m_sums; // one for each block
    // Blocks [0, m_measured) have their text base and length summed; the rest are summed when
    // someone asks for an offset in or after them.
    mutable int m_measured = 0;
    mutable std::unordered_map<int, std::vector<std::uint32_t>> m_offsets; // a few blocks
};
