#pragma once

#include "LogLineText.h"
#include "LogLineWrapper.h"
#include "LogRecordStore.h"
#include "LogViewMetrics.h"

#include <unordered_map>
#include <vector>

// The log's lines as display rows at the view's width. Only lines on or near the screen are
// formatted from their records and wrapped; both are remembered for a while and dropped when
// many have gathered, so a log of millions of lines costs no more here than a screenful.
class LogRowMap {
public:
    // A display row: a line and one of the rows it wraps into. The line after the last is the
    // empty one the caret stands on after an append.
    struct RowPos {
        int line = 0;
        int row = 0;
        bool operator==(const RowPos& o) const { return line == o.line && row == o.row; }
        bool operator!=(const RowPos& o) const { return !(*this == o); }
        bool operator<(const RowPos& o) const {
            return line < o.line || (line == o.line && row < o.row);
        }
    };

    LogRowMap(const LogRecordStore& store, const LogViewMetrics& metrics)
        : m_store(store)
        , m_wrapper(metrics) {}

    // The width rows wrap at; another width (or font) forgets every wrap.
    void setWidth(qreal width);
    void forget() const;
    // Drops what was remembered once much has gathered; between two calls, the texts handed
    // out stay valid.
    void trim() const;

    // One line's text as drawn, formatted once from its record.
    LogLineText lineText(int line) const;
    // Start of each display row of a line (the first is 0).
    const std::vector<int>& rowStarts(int line) const;
    int rowCount(int line) const { return int(rowStarts(line).size()); }
    qsizetype rowEnd(int line, int row) const;
    // `rows` rows down (negative: up), stopping at the first and the last row.
    RowPos moved(RowPos p, int rows) const;
    // The top row that shows the newest row at the bottom of `visibleRows` rows.
    RowPos bottomTop(int visibleRows) const;
    RowPos rowPosOf(qsizetype position) const;
    // Rows from `from` to `to` (negative when `to` is above), if at most `limit`.
    bool rowsBetween(RowPos from, RowPos to, int limit, int* rows) const;

private:
    const LogRecordStore& m_store;
    LogLineWrapper m_wrapper;
    qreal m_width = 1;
    mutable std::unordered_map<int, LogRecordStore::Line> m_lines;
    mutable qsizetype m_lineChars = 0;
    mutable std::unordered_map<int, std::vector<int>> m_wraps;
    mutable qsizetype m_wrapRows = 0;
};
