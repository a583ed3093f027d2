/*
 * Stores appended lines as bytes in large blocks and finds them again by line index or text
 * position. append() writes each line whole into one block, with its offset there in
 * m_lineOffsets; a line with a character above 0xff is also kept as a QString in m_wide. Look-ups
 * first find the block by binary search, then the line within it. Each UTF-16 unit takes one byte,
 * so positions in the blocks and in the real text agree, and text() can put wide characters in
 * place.
 */
#include "LogViewStore.h"

#include <QLatin1String>

#include <algorithm>
#include <limits>

namespace {
// Large enough that a flood of 30,000-character lines wastes little at block ends, small enough
// that a new block is cheap to obtain and nothing ever has to be moved.
constexpr quint32 BlockBytes = 1u << 20;
} // namespace

void LogViewStore::append(QStringView line) {
    const qsizetype n = line.size();
    Q_ASSERT(n < qsizetype(std::numeric_limits<quint32>::max()));
    const auto needed = quint32(n + 1);
    // A line is never split: if it doesn't fit, the rest of the block stays unused. One longer
    // than BlockBytes gets a block of exactly its own size.
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < needed) {
        Block block;
        block.capacity = std::max(BlockBytes, needed);
        block.bytes.reset(new char[block.capacity]);
        block.firstLine = lineCount();
        // Continues from the text stored so far, not from the last block's capacity, so its unused
        // tail takes up no positions.
        block.textBase = m_length;
        m_blocks.push_back(std::move(block));
    }
    Block& block = m_blocks.back();
    char* __restrict out = block.bytes.get() + block.used;
    const char16_t* __restrict in = line.utf16();
    char16_t high = 0;
    for (qsizetype i = 0; i < n; ++i) {
        out[i] = char(in[i]);
        // The OR exceeds 0xff exactly when some character does, which spares a branch per
        // character: 0x41 | 0x20ac is 0x20ed.
        high |= in[i];
    }
    out[n] = '\n';
    m_lineOffsets.push_back(block.used);
    block.used += needed;
    m_length += needed;
    if (high > 0xff)
        m_wide.emplace_back(lineCount() - 1, line.toString());
}

int LogViewStore::blockOfLine(int index) const {
    const auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), index,
                                     [](int i, const Block& b) { return i < b.firstLine; });
    return int(it - m_blocks.begin()) - 1;
}

int LogViewStore::blockOfPosition(qsizetype position) const {
    const auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), position,
                                     [](qsizetype p, const Block& b) { return p < b.textBase; });
    return int(it - m_blocks.begin()) - 1;
}

qsizetype LogViewStore::lineStart(int index) const {
    if (index >= lineCount())
        return m_length;
    return m_blocks[blockOfLine(index)].textBase + m_lineOffsets[index];
}

int LogViewStore::lineAt(qsizetype position) const {
    if (position >= m_length)
        return lineCount();
    const int b = blockOfPosition(std::max<qsizetype>(position, 0));
    const Block& block = m_blocks[b];
    // Offsets start again at 0 in each block, so they ascend only within one, and the search must
    // stay inside it.
    const int end = b + 1 < int(m_blocks.size()) ? m_blocks[b + 1].firstLine : lineCount();
    const auto first = m_lineOffsets.begin() + block.firstLine;
    const auto it =
        std::upper_bound(first, m_lineOffsets.begin() + end, quint32(position - block.textBase));
    return int(it - m_lineOffsets.begin()) - 1;
}

const QString* LogViewStore::wideLine(int index) const {
    const auto it = std::lower_bound(m_wide.begin(), m_wide.end(), index,
                                     [](const auto& entry, int i) { return entry.first < i; });
    return it != m_wide.end() && it->first == index ? &it->second : nullptr;
}

LogViewStore::LineText LogViewStore::lineText(int index) const {
    if (index < 0 || index >= lineCount())
        return {};
    const Block& block = m_blocks[blockOfLine(index)];
    LineText t;
    t.latin1 = block.bytes.get() + m_lineOffsets[index];
    t.length = lineLength(index);
    // The pointer leads into m_wide, whose strings may move when append() adds another, so a
    // LineText shouldn't be kept across appends.
    if (!m_wide.empty())
        t.wide = wideLine(index);
    return t;
}

QString LogViewStore::line(int index) const {
    const LineText t = lineText(index);
    return t.wide ? *t.wide : QString::fromLatin1(t.latin1, t.length);
}

QString LogViewStore::text(qsizetype from, qsizetype to) const {
    from = std::clamp<qsizetype>(from, 0, m_length);
    // Clamped against `from`, so a reversed range gives an empty text.
    to = std::clamp<qsizetype>(to, from, m_length);
    QString out;
    if (from == to)
        return out;
    out.reserve(to - from);
    for (int b = blockOfPosition(from); out.size() < to - from; ++b) {
        const Block& block = m_blocks[b];
        // The length of `out` tracks progress: from 10 bytes before a block's end, the first pass
        // copies those 10 and the next begins at 0 in the following block.
        const qsizetype begin = from + out.size() - block.textBase;
        const qsizetype end = std::min<qsizetype>(to - block.textBase, block.used);
        out.append(QLatin1String(block.bytes.get() + begin, end - begin));
    }
    // The blocks hold placeholders for wide characters: put the real ones in.
    const int firstLine = lineAt(from);
    auto it = std::lower_bound(m_wide.begin(), m_wide.end(), firstLine,
                               [](const auto& entry, int i) { return entry.first < i; });
    QChar* data = out.data();
    for (; it != m_wide.end(); ++it) {
        const qsizetype start = lineStart(it->first);
        if (start >= to)
            break;
        // Only the overlap is replaced: for a line of 20 characters at 100 and the range 110 to
        // 115, its characters 10 to 14 go to the start of `out`.
        const qsizetype a = std::max(start, from);
        const qsizetype e = std::min(start + it->second.size(), to);
        if (a < e)
            std::copy(it->second.constData() + (a - start), it->second.constData() + (e - start),
                      data + (a - from));
    }
    return out;
}
