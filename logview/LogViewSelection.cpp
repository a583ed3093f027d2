#include "LogView.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>

// The caret and the selection. The selection runs from m_anchor to m_active; the caret is
// normally at m_active, but an append puts it at the end and leaves a selection alone, so the
// operator can keep reading and copying while lines arrive.

void LogView::moveCaret(qsizetype position, bool extend) {
    settleCaret();
    position = std::clamp<qsizetype>(position, 0, m_store.textLength());
    if (!extend)
        m_anchor = position;
    else if (m_anchor == m_active || m_caret != m_active)
        m_anchor = m_caret; // a new selection grows from where the caret stood
    m_active = m_caret = position;
    ensureVisible(position);
    viewport()->update();
    announceCaret();
}

void LogView::dragTo(const QPoint& point) {
    settleCaret();
    m_dragPoint = point;
    // The anchor of the press holds even if lines arrived meanwhile.
    m_active = m_caret = positionAt(point);
    ensureVisible(m_caret);
    viewport()->update();
}

// A word is a run of blanks or a run of non-blanks within one line: a received line's numbers
// and the gaps between them. Selection and screen readers both go by this.
bool LogView::wordBounds(qsizetype position, qsizetype* start, qsizetype* end) const {
    const int line = m_store.lineAt(position);
    const LogLineText t = lineText(line);
    const qsizetype lineStart = m_store.lineStart(line);
    qsizetype from = position - lineStart;
    if (from < 0 || from >= t.length)
        return false;
    const bool blank = t.at(from) == u' ';
    qsizetype to = from;
    while (from > 0 && (t.at(from - 1) == u' ') == blank)
        --from;
    while (to < t.length && (t.at(to) == u' ') == blank)
        ++to;
    *start = lineStart + from;
    *end = lineStart + to;
    return true;
}

void LogView::selectWordAt(qsizetype position) {
    qsizetype from = 0;
    qsizetype to = 0;
    if (wordBounds(position, &from, &to))
        setSelection(from, to);
}

void LogView::setSelection(qsizetype anchor, qsizetype caret) {
    settleCaret();
    const qsizetype length = m_store.textLength();
    m_anchor = std::clamp<qsizetype>(anchor, 0, length);
    m_active = m_caret = std::clamp<qsizetype>(caret, 0, length);
    ensureVisible(m_caret);
    viewport()->update();
    announceCaret();
}

void LogView::selectAll() {
    settleCaret();
    m_anchor = 0;
    m_active = m_caret = m_store.textLength();
    viewport()->update();
    offerSelection();
    announceCaret();
}

void LogView::copy() const {
    if (selectionStart() != selectionEnd())
        QGuiApplication::clipboard()->setText(selectedText());
}

// Where the desktop has a selection clipboard, a selection made with the mouse goes there too.
void LogView::offerSelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && selectionStart() != selectionEnd())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void LogView::announceCaret() {
    settleCaret();
    if (!QAccessible::isActive())
        return;
    QAccessibleTextCursorEvent moved(this, int(std::min<qsizetype>(m_caret, INT_MAX)));
    QAccessible::updateAccessibility(&moved);
    QAccessibleTextSelectionEvent selected(this,
                                           int(std::min<qsizetype>(selectionStart(), INT_MAX)),
                                           int(std::min<qsizetype>(selectionEnd(), INT_MAX)));
    QAccessible::updateAccessibility(&selected);
}

QMenu* LogView::createStandardContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    auto withKeys = [](const QString& text, QKeySequence::StandardKey key) {
        const QString keys = QKeySequence(key).toString(QKeySequence::NativeText);
        return keys.isEmpty() ? text : text + u'\t' + keys;
    };
    QAction* copyAction = menu->addAction(withKeys(tr("&Copy"), QKeySequence::Copy));
    copyAction->setObjectName(QStringLiteral("edit-copy"));
    copyAction->setEnabled(selectionStart() != selectionEnd());
    connect(copyAction, &QAction::triggered, this, [this] { copy(); });
    menu->addSeparator();
    QAction* allAction = menu->addAction(withKeys(tr("Select All"), QKeySequence::SelectAll));
    allAction->setObjectName(QStringLiteral("select-all"));
    allAction->setEnabled(m_store.textLength() > 0);
    connect(allAction, &QAction::triggered, this, [this] { selectAll(); });
    menu->addSeparator();
    QAction* saveAction = menu->addAction(tr("Save As\u2026"));
    saveAction->setObjectName(QStringLiteral("save-as"));
    connect(saveAction, &QAction::triggered, this, [this] { saveAs(); });
    return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = createStandardContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}
