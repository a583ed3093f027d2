#include "LogView.h"

#include "LogTime.h"

#include <QHelpEvent>
#include <QToolTip>

#include <algorithm>

// The time of each line, shown only when the operator asks by hovering the line: the log itself
// stays as it always reads.
QString LogView::lineToolTip(int index) const {
    if (index < 0 || index >= lineCount())
        return {};
    const LogRecordStore::About about = m_store.about(index);
    const QString time = QString::fromStdString(LogTime::readable(about.time));
    const QString bytes = about.bytes == 1 ? tr("1 byte") : tr("%1 bytes").arg(about.bytes);
    switch (about.kind) {
    case LogRecord::Kind::Sent:
        return tr("sent %1, %2").arg(time, bytes);
    case LogRecord::Kind::Received:
        return tr("received %1, %2").arg(time, bytes);
    default:
        return tr("logged %1").arg(time);
    }
}

int LogView::caretLine() const {
    return std::min(m_store.lineAt(m_selection.caret()), lineCount() - 1);
}

// Each line the selection touches, its selected part after the line's time as "Log with times"
// writes it (LF after each); without a selection, the caret's line.
void LogView::copyWithTimes() const {
    if (lineCount() == 0)
        return;
    qsizetype from = selectionStart();
    qsizetype to = selectionEnd();
    int first = caretLine();
    int last = first;
    if (from != to) {
        first = m_store.lineAt(from);
        last = std::min(m_store.lineAt(to), lineCount() - 1);
        // A selection that ends just after a line break ends with that line.
        if (last > first && to <= m_store.lineStart(last))
            --last;
    } else {
        from = m_store.lineStart(first);
        to = m_store.lineStart(first + 1);
    }
    toClipboard(
        [this, from, to, first, last] {
            QString text;
            for (int line = first; line <= last; ++line) {
                const qsizetype start = m_store.lineStart(line);
                const qsizetype end = m_store.lineStart(line + 1) - LogRecordStore::BreakLength;
                text += QString::fromStdString(LogTime::iso(m_store.about(line).time));
                text += u' ';
                text += m_store.text(std::max(from, start), std::max(start, std::min(to, end)));
                text += u'\n';
            }
            return text;
        },
        to - from);
}

bool LogView::viewportEvent(QEvent* e) {
    if (e->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(e);
    const auto* help = static_cast<QHelpEvent*>(e);
    ensureLayout();
    const int h = m_metrics.rowHeight();
    const int dy = help->pos().y() - TopMargin;
    const int rows = dy / h;
    const RowPos at = moved(m_top, rows);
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
    QToolTip::showText(help->globalPos(), lineToolTip(at.line), viewport(), line);
    return true;
}
