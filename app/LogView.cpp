/*
 * Sets up a read-only text view that wraps long lines, and appends lines at its end.
 */
#include "LogView.h"

#include <QTextBlock>
#include <QTextCursor>

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // Follows setReadOnly, which sets interaction flags itself and would overwrite these.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Appends are the program's own, never the operator's: an undo history would only grow.
    setUndoRedoEnabled(false);
}

void LogView::appendLine(const QString& line) {
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(line);
    // Leaves an empty last block: two lines make three blocks, hence the minus one in lineCount().
    end.insertBlock();
    // Moving the caret here also drops the operator's selection.
    setTextCursor(end);
}
