/*
 * Paints the exposed part of the log by walking display rows down from the frame's top row, one
 * row height at a time. The row map gives each row's characters and bounds, the store gives the
 * line's offset in the whole text, and the metrics give the widths. Selection and caret arrive as
 * whole-text offsets and are made relative to the line before use.
 */
#include "LogPainter.h"

#include <QGlyphRun>
#include <QPainter>

namespace {
QString piece(const LogLineText& t, qsizetype from, qsizetype to) {
    return t.wide ? t.wide->mid(from, to - from) : QString::fromLatin1(t.latin1 + from, to - from);
}
} // namespace

void LogPainter::paint(QPainter& p, const Frame& f) const {
    using RowPos = LogRowMap::RowPos;
    p.setFont(m_metrics.font());
    const QColor textColor = f.palette.color(QPalette::Text);
    const QColor highlight = f.palette.color(QPalette::Highlight);
    const QColor highlightedText = f.palette.color(QPalette::HighlightedText);
    const int h = m_metrics.rowHeight();
    const int bottom = std::min(f.height, f.exposed.bottom() + 1);
    const qsizetype selStart = f.selectionStart;
    const qsizetype selEnd = f.selectionEnd;
    // Without a caret, {-1, -1} equals no row reached below.
    const RowPos caretRow = f.caret >= 0 ? m_rows.rowPosOf(f.caret) : RowPos{-1, -1};
    const qreal right = f.width;

    RowPos r = f.top;
    for (int y = f.topMargin; y < bottom; y += h) {
        // Rows above the exposed area are not drawn but still stepped over, since r and y must
        // advance together.
        if (y + h > f.exposed.top()) {
            const LogLineText t = m_rows.lineText(r.line);
            const qsizetype lineStart = m_store.lineStart(r.line);
            const qsizetype start = m_rows.rowStarts(r.line)[r.row];
            const qsizetype end = m_rows.rowEnd(r.line, r.row);
            // Clamping cuts the selection to this row: with lineStart 100, a row of 0 to 80 and a
            // selection of 110 to 150, a is 10 and b is 50. A selection elsewhere gives a == b, so
            // the middle piece is empty.
            const qsizetype a = std::clamp(selStart - lineStart, start, end);
            const qsizetype b = std::clamp(selEnd - lineStart, start, end);
            qreal x = f.sideMargin;
            auto draw = [&](qsizetype from, qsizetype to, bool selected) {
                // Pieces share x, so they must be drawn left to right; one starting past the right
                // edge is skipped.
                if (from >= to || x >= right)
                    return;
                const qreal w = m_metrics.width(t, from, to);
                if (selected)
                    p.fillRect(QRectF(x, y, w, h), highlight);
                p.setPen(selected ? highlightedText : textColor);
                const QPointF baseline(x, y + m_metrics.ascent());
                QGlyphRun run;
                if (m_metrics.glyphRun(t, from, to, &run))
                    p.drawGlyphRun(baseline, run);
                else
                    p.drawText(baseline, piece(t, from, to));
                x += w;
            };
            draw(start, a, false);
            draw(a, b, true);
            draw(b, end, false);
            // A selected line break shows as a blank-wide mark, as in the stock view.
            const bool lastRow = r.row + 1 == m_rows.rowCount(r.line);
            const qsizetype lineBreak = lineStart + t.length;
            // The selection's end is exclusive, so the break counts only when selEnd lies beyond
            // it. The row at lineCount() has no break.
            if (lastRow && r.line < m_store.lineCount() && selStart <= lineBreak &&
                lineBreak < selEnd)
                p.fillRect(QRectF(x, y, m_metrics.blankWidth(), h), highlight);
            if (r == caretRow) {
                const qreal cx = f.sideMargin + m_metrics.width(t, start, f.caret - lineStart);
                p.fillRect(QRectF(cx, y, f.caretWidth, h), textColor);
            }
        }
        // Next row of the same line, else the next line's first row, up to and including line
        // lineCount().
        if (r.row + 1 < m_rows.rowCount(r.line))
            ++r.row;
        else if (r.line < m_store.lineCount())
            r = {r.line + 1, 0};
        else
            break;
    }
}
