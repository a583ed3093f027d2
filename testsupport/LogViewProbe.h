#pragma once

#include "LogSaveAs.h"
#include "LogView.h"

#include <QMenu>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

// What tests and benchmarks read and do on a log beyond what the window asks of it: its text and
// records, the caret and the selection, copying, saving, positions, and how full it is. The
// operator reaches the same through the keys, the mouse and the context menu, a screen reader
// through the accessible interface; this reaches it directly.
//     LogViewProbe(log).text()
class LogViewProbe {
public:
    explicit LogViewProbe(LogView& log)
        : m_log(log) {}
    explicit LogViewProbe(LogView* log)
        : m_log(*log) {}
    explicit LogViewProbe(const LogView& log)
        : m_log(const_cast<LogView&>(log)) {}
    explicit LogViewProbe(const LogView* log)
        : m_log(const_cast<LogView&>(*log)) {}

    // A log that holds at most `bytes` (the window's holds the host's budget); the caller owns
    // it unless `parent` does.
    static LogView* withLimit(std::size_t bytes, QWidget* parent = nullptr) {
        return new LogView(parent, bytes);
    }
    static constexpr int ReaderLines = LogView::ReaderLines;
    static constexpr qsizetype ReaderCharacters = LogView::ReaderCharacters;
    static constexpr QKeyCombination CopyWithTimesKey = LogView::CopyWithTimesKey;

    const LogRecordStore& store() const { return m_log.store(); }
    // Inserts `line` (UTF-8) and a line break at the very end, as the program's own lines.
    void appendLineUtf8(std::string_view line) const { m_log.appendLineUtf8(line); }

    int lineCount() const { return m_log.lineCount(); }
    QString line(int index) const { return store().line(index); }
    LogRecordStore::About lineRecord(int index) const { return store().about(index); }
    QString lineToolTip(int index) const { return m_log.lineToolTip(index); }
    // The whole text: every line followed by CR LF.
    QString text() const { return store().text(0, store().textLength()); }
    qsizetype textLength() const { return store().textLength(); }
    QString textRange(qsizetype from, qsizetype to) const { return store().text(from, to); }
    int lineAt(qsizetype position) const { return store().lineAt(position); }
    qsizetype lineStart(int index) const { return store().lineStart(index); }
    qsizetype outOfBreak(qsizetype position, int direction) const {
        return store().outOfBreak(position, direction);
    }

    // The store refused a record: lines and bytes that came after are counted, not kept.
    bool isFull() const { return store().full(); }
    std::size_t limitBytes() const { return store().limitBytes(); }
    std::uint64_t heldBytes() const { return m_log.heldBytes(); }
    std::uint64_t unloggedBytes() const { return m_log.m_unloggedBytes; }
    std::uint64_t unloggedLines() const { return m_log.m_unloggedLines; }

    qsizetype caretPosition() const { return m_log.caretPosition(); }
    int caretLine() const { return m_log.caretLine(); }
    qsizetype selectionStart() const { return m_log.selectionStart(); }
    qsizetype selectionEnd() const { return m_log.selectionEnd(); }
    QString selectedText() const { return m_log.selectedText(); }
    bool wordBounds(qsizetype position, qsizetype* start, qsizetype* end) const {
        return m_log.wordBounds(position, start, end);
    }
    void setSelection(qsizetype anchor, qsizetype caret) const {
        m_log.setSelection(anchor, caret);
    }
    void selectAll() const { m_log.selectAll(); }
    void copy() const { m_log.copy(); }
    void copyWithTimes() const { m_log.copyWithTimes(); }
    QMenu* createStandardContextMenu(QWidget* parent = nullptr) const {
        return m_log.createStandardContextMenu(parent);
    }
    QRect characterRect(qsizetype position) const { return m_log.characterRect(position); }
    qsizetype positionAt(const QPoint& point) const { return m_log.positionAt(point); }
    void ensureVisible(qsizetype position) const { m_log.ensureVisible(position); }

    // Save As without its dialog, and with it (a test answers the dialog).
    bool saveTo(const QString& path, QString* reason,
                LogFormat::Format format = LogFormat::Format::Shown) const {
        return LogSaveAs::saveTo(store(), path, reason, format);
    }
    void saveAs() const { m_log.saveAs(); }
    static QStringList saveTypes() { return LogSaveAs::types(); }

private:
    LogView& m_log;
};
