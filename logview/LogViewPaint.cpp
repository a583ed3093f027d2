#include "LogView.h"

#include "LogPainter.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

void LogView::paintEvent(QPaintEvent* e) {
    // A pending layout is left to its timer: laying out here would ask for one more paint, and
    // a paint per append is what the timer is there to prevent.
    m_rows.setWidth(wrapWidth());
    m_rows.trim();
    LogPainter::Frame f;
    f.top = m_top;
    f.exposed = e->rect();
    f.width = viewport()->width();
    f.height = viewport()->height();
    f.sideMargin = SideMargin;
    f.topMargin = TopMargin;
    f.selectionStart = selectionStart();
    f.selectionEnd = selectionEnd();
    f.caret = hasFocus() ? caretPosition() : -1;
    f.caretWidth = std::max(1, style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
    f.palette = palette();
    QPainter p(viewport());
    p.fillRect(e->rect(), viewport()->palette().brush(viewport()->backgroundRole()));
    LogPainter(m_store, m_rows, m_metrics).paint(p, f);
}
