#include "LogView.h"

#include "LogTime.h"

#include <QHelpEvent>
#include <QToolTip>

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
