/*
 * Turns offsets in the log's text into lines and back in two steps: a binary search finds the
 * block, then the line starts kept for that block give the line. measureTo() adds up the blocks'
 * lengths in order and must run before a block's base is read; offsetsOf() builds line starts on
 * demand. The lookups are const yet fill these caches, so even reading changes shared state.
 */
#include "LogLineIndex.h"

#include "LogLine.h"

#include <algorithm>

namespace {

// Blocks whose line offsets are kept at once; others are summed again when asked for.
constexpr std::size_t KeptOffsetBlocks = 64;

qsizetype utf16Length(const std::uint8_t* utf8, std::size_t size) {
    qsizetype n = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = utf8[i];
        // A continuation byte (10xxxxxx) adds nothing: C3 A9 counts 1, and F0 9F 98 80 counts 2
        // with the line below.
        n += (c & 0xc0) != 0x80;
        n += c >= 0xf0; // beyond the basic plane: a surrogate pair
    }
    return n;
}

qsizetype recordTextLength(const LogBlock& b, int local) {
    std::size_t n;
    const std::uint8_t* p = b.body(local, &n);
    if (b.received(local))
        return qsizetype(LogLine::receivedLength(p, n)) + LogLineIndex::BreakLength;
    return utf16Length(p, n) + LogLineIndex::BreakLength;
}

} // namespace

void LogLineIndex::measureTo(int block) const {
    // Blocks are summed in order, each line once; only the open block grows afterwards.
    static_assert(sizeof(qsizetype) >= 8, "log offsets need 64 bits");
    if (m_sums.size() < m_blocks.size())
        m_sums.resize(m_blocks.size());
    for (int k = m_measured; k <= block && k < int(m_blocks.size()); ++k) {
        const LogBlock& b = *m_blocks[k];
        Sums& s = m_sums[k];
        // Counting resumes at the first record not yet summed, so a block that has grown costs
        // only its new lines.
        while (s.records < b.records)
            s.length += recordTextLength(b, s.records++);
        // The last block is never marked measured, since it may still gain records. With three
        // blocks m_measured stops at 2, and the third is looked at again on each call.
        if (k + 1 < int(m_blocks.size())) {
            m_sums[k + 1].base = s.base + s.length;
            m_measured = k + 1;
        }
    }
}

qsizetype LogLineIndex::textLength() const {
    if (m_blocks.empty())
        return 0;
    measureTo(int(m_blocks.size()) - 1);
    const Sums& last = m_sums[m_blocks.size() - 1];
    return last.base + last.length;
}

const std::vector<std::uint32_t>& LogLineIndex::offsetsOf(int block) const {
    measureTo(block);
    auto it = m_offsets.find(block);
    if (it == m_offsets.end()) {
        // Dropping them all ends every reference handed out before, so a caller must finish with
        // one block's starts before asking for another's.
        if (m_offsets.size() >= KeptOffsetBlocks)
            m_offsets.clear();
        it = m_offsets.emplace(block, std::vector<std::uint32_t>{0}).first;
    }
    std::vector<std::uint32_t>& starts = it->second;
    const LogBlock& b = *m_blocks[block];
    // The open block gains records: extend its offsets by the new ones only.
    while (int(starts.size()) <= b.records) {
        // There is one entry more than records, the last being the end of the block's text: lines
        // of 3 and 5 characters give 0, 5, 12.
        const int local = int(starts.size()) - 1;
        starts.push_back(starts.back() + std::uint32_t(recordTextLength(b, local)));
    }
    return starts;
}

int LogLineIndex::blockOfRecord(int index) const {
    // Finds the first block that begins after the record and steps back one: with first records 0,
    // 100 and 250, record 100 is in block 1. Where an empty block shares its first record with the
    // next, the later one is taken.
    const auto it = std::upper_bound(
        m_blocks.begin(), m_blocks.end(), index,
        [](int i, const std::unique_ptr<LogBlock>& b) { return i < b->firstRecord; });
    return int(it - m_blocks.begin()) - 1;
}

int LogLineIndex::blockOfPosition(qsizetype position) const {
    measureTo(int(m_blocks.size()) - 1);
    const auto end = m_sums.begin() + std::ptrdiff_t(m_blocks.size());
    const auto it = std::upper_bound(m_sums.begin(), end, position,
                                     [](qsizetype p, const Sums& s) { return p < s.base; });
    return int(it - m_sums.begin()) - 1;
}

qsizetype LogLineIndex::lineStart(int index) const {
    if (index >= lineCount())
        return textLength();
    if (index <= 0)
        return 0;
    const int b = blockOfRecord(index);
    measureTo(b);
    return m_sums[b].base + offsetsOf(b)[index - m_blocks[b]->firstRecord];
}

qsizetype LogLineIndex::outOfBreak(qsizetype position, int direction) const {
    const int line = lineAt(position);
    if (line >= lineCount())
        return position;
    // For a 3-character line at 0 the break starts at 3; position 4 then moves to 3 or 5, while 3
    // stays.
    const qsizetype breakStart = lineStart(line + 1) - BreakLength;
    if (position <= breakStart)
        return position;
    return direction > 0 ? breakStart + BreakLength : breakStart;
}

int LogLineIndex::lineAt(qsizetype position) const {
    // Also keeps an empty log away from the searches below, which need at least one block.
    if (position >= textLength())
        return lineCount();
    const int b = blockOfPosition(std::max<qsizetype>(position, 0));
    const LogBlock& block = *m_blocks[b];
    const std::vector<std::uint32_t>& starts = offsetsOf(b);
    const auto local = std::uint32_t(std::max<qsizetype>(position, 0) - m_sums[b].base);
    // The search leaves out the closing entry, so the result is always a record of this block.
    const auto it = std::upper_bound(starts.begin(), starts.begin() + block.records, local);
    return block.firstRecord + int(it - starts.begin()) - 1;
}
