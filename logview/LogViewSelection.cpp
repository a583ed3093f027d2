#include "LogView.h"

#include "LogSelectionMime.h"
#include "LogTime.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>

#include <memory>
#include <new>

namespace {
// Beyond the text itself, room left for the clipboard and the program to go on.
constexpr std::size_t CopyMarginBytes = std::size_t(16) << 20;
} // namespace

// The caret and the selection (LogSelection) as the operator moves them, and what the view does
// with them: scrolling to the caret, repainting, telling screen readers and the clipboard.

void LogView::moveCaret(qsizetype position, bool extend) {
    m_selection.moveCaret(position, extend);
    ensureVisible(m_selection.caret());
    viewport()->update();
    announceCaret();
}

void LogView::dragTo(const QPoint& point) {
    m_dragPoint = point;
    // The anchor of the press holds even if lines arrived meanwhile.
    m_selection.dragTo(positionAt(point));
    ensureVisible(m_selection.caret());
    viewport()->update();
}

bool LogView::wordBounds(qsizetype position, qsizetype* start, qsizetype* end) const {
    const int line = m_store.lineAt(position);
    const qsizetype lineStart = m_store.lineStart(line);
    qsizetype from = 0;
    qsizetype to = 0;
    if (!LogSelection::wordAround(lineText(line), position - lineStart, &from, &to))
        return false;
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
    m_selection.select(anchor, caret);
    ensureVisible(m_selection.caret());
    viewport()->update();
    announceCaret();
}

void LogView::selectAll() {
    m_selection.selectAll();
    viewport()->update();
    offerSelection();
    announceCaret();
}

// The clipboard holds a copy of the text, made now: a selection whose text the memory left
// cannot hold (a log that filled it) is refused in words, never by ending the program.
void LogView::copy() const {
    if (selectionStart() == selectionEnd())
        return;
    toClipboard([this] { return selectedText(); }, selectionEnd() - selectionStart());
}

void LogView::toClipboard(const std::function<QString()>& make, qsizetype characters) const {
    try {
        QString text = make();
        // The clipboard hands other programs a UTF-8 copy made when they ask: room for it must
        // be there now, or the paste would end the program later.
        if (std::unique_ptr<char[]> room(
                new (std::nothrow) char[std::size_t(text.size()) + CopyMarginBytes]);
            room) {
            room.reset();
            QGuiApplication::clipboard()->setText(text);
            return;
        }
    } catch (const std::bad_alloc&) {
    }
    tell(tr("The selection is too large to copy (%1 million characters). Save As\u2026 keeps the "
            "whole log in a file.")
             .arg(double(characters) / 1e6, 0, 'f', 1));
}

// Where the desktop has a selection clipboard, a selection made with the mouse goes there too,
// its text made only when another program asks.
void LogView::offerSelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && selectionStart() != selectionEnd())
        clipboard->setMimeData(new LogSelectionMime(this), QClipboard::Selection);
}

void LogView::announceCaret() {
    if (!QAccessible::isActive())
        return;
    QAccessibleTextCursorEvent moved(this, int(std::min<qsizetype>(m_selection.caret(), INT_MAX)));
    QAccessible::updateAccessibility(&moved);
    QAccessibleTextSelectionEvent selected(this,
                                           int(std::min<qsizetype>(selectionStart(), INT_MAX)),
                                           int(std::min<qsizetype>(selectionEnd(), INT_MAX)));
    QAccessible::updateAccessibility(&selected);
    // The description names the caret's line and its time: a new line, a new description.
    if (const int line = caretLine(); line != m_describedLine) {
        m_describedLine = line;
        QAccessibleEvent described(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    }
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
    // The times are otherwise only seen by hovering: this reaches them from the keyboard too.
    const QString timesKeys = QKeySequence(CopyWithTimesKey).toString(QKeySequence::NativeText);
    QAction* timesAction = menu->addAction(tr("Copy with &Times") + u'\t' + timesKeys);
    timesAction->setObjectName(QStringLiteral("copy-with-times"));
    timesAction->setEnabled(lineCount() > 0);
    connect(timesAction, &QAction::triggered, this, [this] { copyWithTimes(); });
    menu->addSeparator();
    QAction* allAction = menu->addAction(withKeys(tr("Select All"), QKeySequence::SelectAll));
    allAction->setObjectName(QStringLiteral("select-all"));
    allAction->setEnabled(m_store.textLength() > 0);
    connect(allAction, &QAction::triggered, this, [this] { selectAll(); });
    menu->addSeparator();
    QAction* saveAction = menu->addAction(tr("Save As\u2026"));
    saveAction->setObjectName(QStringLiteral("save-as"));
    // Saved once the menu has closed and its action has returned: the system's save dialog runs
    // an event loop of its own, inside which the menu (deleted on close) must not still be
    // delivering its action. Windows' dialog under a window manager crashed in that nesting.
    connect(
        saveAction, &QAction::triggered, this, [this] { saveAs(); }, Qt::QueuedConnection);
    return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = createStandardContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // From the keyboard (the menu key, Shift+F10) the menu opens at the caret.
    QPoint at = e->globalPos();
    if (e->reason() == QContextMenuEvent::Keyboard) {
        const QRect caret = characterRect(m_selection.caret());
        if (!caret.isEmpty())
            at = viewport()->mapToGlobal(caret.bottomLeft());
    }
    menu->popup(at);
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
