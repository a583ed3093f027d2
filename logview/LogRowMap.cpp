/*
 * Turns line numbers and text offsets into display rows and back, working out only the lines it is
 * asked about. Row queries go through rowStarts(), which wraps the text that lineText() formats
 * from the store, and both results are cached by line index. Text pointers last until trim()
 * empties the texts; row references last until trim(), forget() or a new width empties the wraps.
 */
#include "LogRowMap.h"

#include <algorithm>

namespace {
// Wraps kept for lines on or near the screen; beyond this they are dropped and redone on demand.
constexpr qsizetype KeptWrapRows = 1 << 16;
constexpr std::size_t KeptLines = 1024;
// Formatted lines kept for the same reason (characters).
constexpr qsizetype KeptLineChars = qsizetype(1) << 22;
} // namespace

void LogRowMap::setWidth(qreal width) {
    if (width == m_width)
        return;
    m_width = width;
    forget();
}

void LogRowMap::forget() const {
    m_wraps.clear();
    m_wrapRows = 0;
}

void LogRowMap::trim() const {
    if (m_wrapRows > KeptWrapRows || m_wraps.size() > KeptLines)
        forget();
    // Judged apart from the wraps: texts do not depend on the width, so they outlive a forget().
    if (m_lineChars > KeptLineChars || m_lines.size() > KeptLines) {
        m_lines.clear();
        m_lineChars = 0;
    }
}

LogLineText LogRowMap::lineText(int line) const {
    if (line < 0 || line >= m_store.lineCount())
        return {};
    auto it = m_lines.find(line);
    if (it == m_lines.end()) {
        it = m_lines.emplace(line, LogRecordStore::Line{}).first;
        m_store.formatLine(line, &it->second);
        m_lineChars += it->second.length();
    }
    const LogRecordStore::Line& l = it->second;
    LogLineText t;
    t.length = l.length();
    if (l.isWide)
        t.wide = &l.wide;
    else
        t.latin1 = l.latin1.data();
    return t;
}

const std::vector<int>& LogRowMap::rowStarts(int line) const {
    static const std::vector<int> single{0};
    if (line < 0 || line >= m_store.lineCount())
        return single;
    auto it = m_wraps.find(line);
    // Adding other lines leaves earlier references valid, since an unordered_map does not move its
    // elements when it grows.
    if (it == m_wraps.end()) {
        it = m_wraps.emplace(line, m_wrapper.wrap(lineText(line), m_width)).first;
        m_wrapRows += qsizetype(it->second.size());
    }
    return it->second;
}

qsizetype LogRowMap::rowEnd(int line, int row) const {
    const std::vector<int>& rows = rowStarts(line);
    if (row + 1 < int(rows.size()))
        return rows[row + 1];
    return lineText(line).length;
}

LogRowMap::RowPos LogRowMap::moved(RowPos p, int rows) const {
    while (rows > 0) {
        const int left = rowCount(p.line) - 1 - p.row;
        // From row 1 of a 3-row line, 4 rows down: one is left here, entering the next line takes
        // another, and 2 remain from its row 0.
        if (rows <= left || p.line >= m_store.lineCount()) {
            p.row += std::min(rows, left);
            return p;
        }
        rows -= left + 1;
        ++p.line;
        p.row = 0;
    }
    while (rows < 0) {
        if (-rows <= p.row || p.line == 0) {
            p.row = std::max(0, p.row + rows);
            return p;
        }
        rows += p.row + 1;
        --p.line;
        p.row = rowCount(p.line) - 1;
    }
    return p;
}

LogRowMap::RowPos LogRowMap::bottomTop(int visibleRows) const {
    const int wanted = visibleRows;
    int rows = 0;
    // Starts at the empty line after the last, which counts as one row. If 10 rows are wanted and
    // the count reaches 12, the top is row 2 of that line.
    for (int line = m_store.lineCount(); line >= 0; --line) {
        rows += rowCount(line);
        if (rows >= wanted)
            return {line, rows - wanted};
    }
    return {};
}

LogRowMap::RowPos LogRowMap::rowPosOf(qsizetype position) const {
    const int line = m_store.lineAt(position);
    const qsizetype column = position - m_store.lineStart(line);
    const std::vector<int>& rows = rowStarts(line);
    // A column on a row's start belongs to that row: starts 0, 80, 160 and column 80 give row 1.
    const auto it = std::upper_bound(rows.begin(), rows.end(), column);
    return {line, int(it - rows.begin()) - 1};
}

bool LogRowMap::rowsBetween(RowPos from, RowPos to, int limit, int* rows) const {
    const bool down = !(to < from);
    if (!down)
        std::swap(from, to);
    // Each line between costs a wrap: far apart is as good as out of reach.
    if (to.line - from.line > 1000)
        return false;
    // May start negative: from row 1 of a 3-row line, past a 2-row line, to row 0 of the next is
    // -1 + 3 + 2 = 4.
    int n = to.row - from.row;
    for (int line = from.line; line < to.line && n <= limit; ++line)
        n += rowCount(line);
    if (n > limit)
        return false;
    *rows = down ? n : -n;
    return true;
}
