#include "LogView.h"

#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

namespace {
QString piece(const LogLineText& t, qsizetype from, qsizetype to) {
    return t.wide ? t.wide->mid(from, to - from) : QString::fromLatin1(t.latin1 + from, to - from);
}
} // namespace

// Draws only the rows on screen; each row is drawn in at most three pieces (before, inside and
// after the selection), placed by the font's widths so selection and hit tests agree. Glyphs are
// drawn directly: the text engine's shaping is the costly part and plain log text needs none.
void LogView::paintEvent(QPaintEvent* e) {
    const qsizetype caret = m_selection.caret();
    // A pending layout is left to its timer: laying out here would ask for one more paint, and
    // a paint per append is what the timer is there to prevent.
    m_rows.setWidth(wrapWidth());
    m_rows.trim();
    QPainter p(viewport());
    p.setFont(m_metrics.font());
    const QPalette& pal = palette();
    const QColor textColor = pal.color(QPalette::Text);
    const QColor highlight = pal.color(QPalette::Highlight);
    const QColor highlightedText = pal.color(QPalette::HighlightedText);
    const int h = m_metrics.rowHeight();
    const int bottom = std::min(viewport()->height(), e->rect().bottom() + 1);
    const qsizetype selStart = selectionStart();
    const qsizetype selEnd = selectionEnd();
    const RowPos caretRow = hasFocus() ? rowPosOf(caret) : RowPos{-1, -1};
    const qreal right = viewport()->width();

    RowPos r = m_top;
    for (int y = TopMargin; y < bottom; y += h) {
        if (y + h > e->rect().top()) {
            const LogLineText t = lineText(r.line);
            const qsizetype lineStart = m_store.lineStart(r.line);
            const qsizetype start = rowStarts(r.line)[r.row];
            const qsizetype end = rowEnd(r.line, r.row);
            const qsizetype a = std::clamp(selStart - lineStart, start, end);
            const qsizetype b = std::clamp(selEnd - lineStart, start, end);
            qreal x = SideMargin;
            auto draw = [&](qsizetype from, qsizetype to, bool selected) {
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
            const bool lastRow = r.row + 1 == rowCount(r.line);
            const qsizetype lineBreak = lineStart + t.length;
            if (lastRow && r.line < m_store.lineCount() && selStart <= lineBreak &&
                lineBreak < selEnd)
                p.fillRect(QRectF(x, y, m_metrics.blankWidth(), h), highlight);
            if (r == caretRow) {
                const qreal cx = SideMargin + m_metrics.width(t, start, caret - lineStart);
                const int cw =
                    std::max(1, style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
                p.fillRect(QRectF(cx, y, cw, h), textColor);
            }
        }
        if (r.row + 1 < rowCount(r.line))
            ++r.row;
        else if (r.line < m_store.lineCount())
            r = {r.line + 1, 0};
        else
            break;
    }
}
