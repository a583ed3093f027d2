/*
 * Turns keys, mouse, wheel, timers and hovering into caret moves, selections, scrolling and tool
 * tips. A key is mapped to a motion by LogKeyMap, motionTarget() finds the position it leads to,
 * and moveCaret() goes there. A left press places the caret and opens a drag, which moves and a
 * timer extend until the release. Between events, m_desiredX keeps the column for moves by row and
 * m_wheelDelta the part of a wheel turn not yet scrolled.
 */
#include "LogView.h"

#include "LogKeyMap.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>

bool LogView::event(QEvent* e) {
    // Qt asks this before it tries shortcuts; accepting makes the key arrive in keyPressEvent()
    // even if the window has a shortcut on it.
    if (e->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(e);
        LogKeyMap::Motion motion;
        bool extend;
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll) ||
            LogKeyMap::motionOf(key, &motion, &extend)) {
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void LogView::keyPressEvent(QKeyEvent* e) {
    if (e == QKeySequence::Copy) {
        copy();
        return;
    }
    if (e == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    if (e->keyCombination() == CopyWithTimesKey) {
        copyWithTimes();
        return;
    }
    LogKeyMap::Motion motion;
    bool extend;
    if (!LogKeyMap::motionOf(e, &motion, &extend)) {
        // Leaves the key to the parent widget. The base class is not called, so its own scrolling
        // by arrow keys does not take place.
        e->ignore();
        return;
    }
    // The target is found by rows, so a pending layout has to be done first.
    ensureLayout();
    const bool rowWise =
        motion == LogKeyMap::Motion::NextRow || motion == LogKeyMap::Motion::PreviousRow ||
        motion == LogKeyMap::Motion::NextPage || motion == LogKeyMap::Motion::PreviousPage;
    // -1 means no column is kept. Moves by row leave it alone, so a caret that passes through a
    // short row comes back to its old column in a longer one.
    if (!rowWise)
        m_desiredX = -1;
    // Computed from the caret's row, not from the first row shown, so the scrolling below does not
    // alter it. A page scrolls by as many rows as the caret moves.
    const qsizetype target = motionTarget(motion);
    if (motion == LogKeyMap::Motion::NextPage || motion == LogKeyMap::Motion::PreviousPage)
        scrollByRows(motion == LogKeyMap::Motion::NextPage ? visibleRows() : -visibleRows());
    moveCaret(target, extend);
}

// Gives the position without moving the caret; the one thing it changes is m_desiredX. The switch
// settles the motions by character, word, row end and text end, and the moves by row go on below
// it.
qsizetype LogView::motionTarget(LogKeyMap::Motion m) {
    const qsizetype caret = m_selection.caret();
    const qsizetype length = m_store.textLength();
    const RowPos here = rowPosOf(caret);
    const qsizetype lineStart = m_store.lineStart(here.line);
    const qsizetype start = rowStarts(here.line)[here.row];
    switch (m) {
    case LogKeyMap::Motion::NextChar: // over a line break whole
        // In "AB" with its break, the caret at 2 goes to 3, between carriage return and line feed,
        // and is pushed on to 4. The way back goes from 4 to 3 to 2.
        return m_store.outOfBreak(std::min(caret + 1, length), 1);
    case LogKeyMap::Motion::PreviousChar:
        return m_store.outOfBreak(std::max<qsizetype>(caret - 1, 0), -1);
    case LogKeyMap::Motion::NextWord:
        return wordStart(caret, 1);
    case LogKeyMap::Motion::PreviousWord:
        return wordStart(caret, -1);
    case LogKeyMap::Motion::TextStart:
        return 0;
    case LogKeyMap::Motion::TextEnd:
        return length;
    case LogKeyMap::Motion::RowStart:
        return lineStart + start;
    case LogKeyMap::Motion::RowEnd: {
        // The end of a wrapped row is also the start of the next one. If the row ends in a blank,
        // the caret stops before it and so stays in this row: 9 for a row from 0 to 10.
        const qsizetype end = rowEnd(here.line, here.row);
        const bool wrapped = here.row + 1 < rowCount(here.line);
        return lineStart + (wrapped && charAt(lineStart + end - 1) == u' ' ? end - 1 : end);
    }
    default:
        break;
    }
    if (m_desiredX < 0)
        m_desiredX = SideMargin + m_metrics.width(lineText(here.line), start, caret - lineStart);
    const int page = visibleRows();
    // The last branch takes whatever is left, so a new motion without a case above would act as a
    // page up.
    const int rows = m == LogKeyMap::Motion::NextRow       ? 1
                     : m == LogKeyMap::Motion::PreviousRow ? -1
                     : m == LogKeyMap::Motion::NextPage    ? page
                                                           : -page;
    return positionInRow(moved(here, rows), m_desiredX);
}

// The line's text has no break in it, so the break is told from the column: for "AB", column 2 is
// the carriage return and 3 the line feed.
char16_t LogView::charAt(qsizetype position) const {
    const int line = m_store.lineAt(position);
    const qsizetype column = position - m_store.lineStart(line);
    const LogLineText t = lineText(line);
    return column < t.length ? t.at(column) : column == t.length ? u'\r' : u'\n';
}

// Words are the runs of non-blank characters: the numbers of a received line.
qsizetype LogView::wordStart(qsizetype position, int direction) const {
    const qsizetype length = m_store.textLength();
    auto blank = [this](qsizetype p) { return LogSelection::isBlank(charAt(p)); };
    // Forward leaves the current word, then the blanks after it; backward skips blanks first, then
    // the word. In "12 34", 0 leads to 3, and both 4 and 3 lead back, to 3 and 0.
    if (direction > 0) {
        while (position < length && !blank(position))
            ++position;
        while (position < length && blank(position))
            ++position;
    } else {
        while (position > 0 && blank(position - 1))
            --position;
        while (position > 0 && !blank(position - 1))
            --position;
    }
    return position;
}

void LogView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    m_desiredX = -1;
    moveCaret(positionAt(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
    m_dragging = true;
}

void LogView::mouseMoveEvent(QMouseEvent* e) {
    if (!m_dragging)
        return;
    // Every 50 ms the timer repeats the drag with the last point, so the selection grows while the
    // mouse rests outside. A running timer is not started again, as each move would then put off
    // its next tick.
    dragTo(e->position().toPoint());
    // Outside the rows the selection keeps growing, one row at a time, until the mouse returns.
    if (viewport()->rect().contains(m_dragPoint))
        m_dragScroll.stop();
    else if (!m_dragScroll.isActive())
        m_dragScroll.start(50, this);
}

void LogView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !m_dragging)
        return;
    m_dragging = false;
    m_dragScroll.stop();
    offerSelection();
}

void LogView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    // Qt sends this in place of the second press, so no drag is open and the release that follows
    // returns early; the selection is therefore offered here.
    selectWordAt(positionAt(e->position().toPoint()));
    offerSelection();
}

void LogView::timerEvent(QTimerEvent* e) {
    if (e->timerId() == m_dragScroll.timerId())
        dragTo(m_dragPoint);
    else if (e->timerId() == m_layoutTimer.timerId())
        ensureLayout();
    else
        QAbstractScrollArea::timerEvent(e);
}

void LogView::wheelEvent(QWheelEvent* e) {
    // At least 1, because the rest is computed below by dividing by it.
    const int lines = std::max(1, QApplication::wheelScrollLines());
    // Small steps add up until they make a row. With 3 lines a notch of 120, steps of 15 give 0
    // rows at 15 and 30, then 1 at 45, and 5 is kept.
    m_wheelDelta += e->angleDelta().y();
    const int rows = m_wheelDelta * lines / 120;
    if (rows != 0) {
        m_wheelDelta -= rows * 120 / lines;
        scrollByRows(-rows);
    }
    e->accept();
}

void LogView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // The rows are drawn on the viewport, a widget of its own, so that is what has to be
    // repainted.
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

// Hovering a line shows its time (LogLineTip).
bool LogView::viewportEvent(QEvent* e) {
    if (e->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(e);
    const auto* help = static_cast<QHelpEvent*>(e);
    ensureLayout();
    const int h = m_metrics.rowHeight();
    const int dy = help->pos().y() - TopMargin;
    // Division rounds toward zero, so a point in the top margin also gives row 0; the test of dy
    // below tells it apart.
    const int rows = dy / h;
    const RowPos at = moved(m_top, rows);
    // The rows actually lying between the top and `at`. Fewer than asked for means that the log
    // ends above the pointer.
    int reached = 0;
    // Below the newest line, or above the first row, nothing is hovered.
    if (dy < 0 || lineCount() == 0 || !rowsBetween(m_top, at, rows + 1, &reached) ||
        reached != rows) {
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    // The tip stays while the pointer stays on the line's rows.
    const QRect line(0, TopMargin + (rows - at.row) * h, viewport()->width(),
                     rowCount(at.line) * h);
    // The rectangle starts at the line's first row, even one above the view: with rows 16 high,
    // view row 5 on the line's row 2 gives 2 + 3 * 16 = 50.
    QToolTip::showText(help->globalPos(), lineToolTip(at.line), viewport(), line);
    return true;
}
