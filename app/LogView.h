#pragma once

#include <QPlainTextEdit>
#include <QTextBlock>

// The exchange log: read-only for the operator (scroll, select, copy), lines only ever added at
// the end, each ending with a line break, caret after the newest line.
class LogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    // Inserts `line` and a line break at the very end of the text, at the cost of that line only.
    void appendLine(const QString& line);
    // The whole text: every line followed by its line break.
    QString text() const { return toPlainText(); }
    // Lines appended so far, and one of them (0 is the oldest).
    int lineCount() const { return document()->blockCount() - 1; }
    QString line(int index) const { return document()->findBlockByNumber(index).text(); }
    // Characters in text(), and where the caret stands in it.
    qsizetype textLength() const { return document()->characterCount() - 1; }
    qsizetype caretPosition() const { return textCursor().position(); }
    QString selectedText() const { return textCursor().selectedText(); }
};
