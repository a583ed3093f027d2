#pragma once

#include "LogKeyMap.h"
#include "LogMemoryBudget.h"
#include "LogRecordStore.h"
#include "LogRowMap.h"
#include "LogSelection.h"
#include "LogViewMetrics.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPoint>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class QMenu;

// The exchange log: read-only for the operator (scroll, select, copy), lines only ever added at
// the end, each ending with a line break, caret after the newest line. Only the rows on screen
// are ever wrapped or drawn, so a flood of long received lines costs little more than their
// characters, and a log of millions of lines scrolls like a short one.
// What the window asks of it is public; the rest of what the log offers (its text, the caret and
// the selection, copying, Save As, the context menu, positions) is reached by the operator's
// input, by screen readers through its accessible interface (LogViewAccessible) and by the
// tests through testsupport's LogViewProbe.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // While lines keep coming, the view is laid out and drawn at most once in this time, as
    // terminals draw when output outruns the eye: no one reads a frame that the next one covers
    // 33 ms later. A line after a quieter spell is drawn at once.
    static constexpr int DrawIntervalMs = 33;

    // The log holds at most the budget this host leaves it when the log starts
    // (LogMemoryBudget).
    explicit LogView(QWidget* parent = nullptr);

    // A frame sent from its six field texts (UTF-8): its "MSG Sent: " line, inserted with a line
    // break at the very end of the text, at the cost of that line only. The view follows the
    // newest line if it stood at the bottom; repainting waits for the loop.
    void appendSent(const std::array<std::string_view, CommandFrame::Size>& fieldTexts);
    // An event of the port (opened, rate changed, refused, lost, closed): no line of the log;
    // Save As with times and as JSON lines tells it among the lines where it came.
    void appendPortEvent(LogRecord::PortEvent event, const QString& port, const QString& device,
                         std::optional<std::int32_t> rate = {}, const QString& why = {}) {
        m_store.appendPortEvent(event, port.toStdString(), device.toStdString(), rate,
                                why.toStdString());
    }
    // Lays out and draws now, in this turn of the loop, what came since the last frame, unless
    // the last frame is less than half an interval old (its timer then draws it): lines handed
    // over at the drawing pace (a port's paced hand-over) and their frame are then one wake-up.
    void drawNow();

    // A received group, written straight into the log's store by its reader:
    //     LogView::ReceivedGroup group(*log, count);
    //     for (...) group.bytes()[i] = ...;
    //     group.commit();
    // Uncommitted (the reader failed), nothing is logged. When the log is full the bytes go to
    // a scratch place and are only counted. The record's time is `readTime`, when its bytes were
    // read from the device (LogTime's milliseconds), or now.
    class ReceivedGroup {
    public:
        ReceivedGroup(LogView& log, std::size_t count);
        ReceivedGroup(LogView& log, std::size_t count, std::int64_t readTime);
        ~ReceivedGroup();
        ReceivedGroup(const ReceivedGroup&) = delete;
        ReceivedGroup& operator=(const ReceivedGroup&) = delete;
        std::uint8_t* bytes() const { return m_bytes; }
        void commit();

    private:
        ReceivedGroup(LogView& log, std::size_t count, std::uint8_t* stored);
        LogView& m_log;
        std::size_t m_count;
        std::uint8_t* m_bytes;
        bool m_stored;
        bool m_done = false;
    };

    // Lines appended so far.
    int lineCount() const { return m_store.lineCount(); }
    // Bytes the log's records take, for telling how much a full log holds.
    std::uint64_t heldBytes() const { return m_store.heldBytes(); }
    // How the log tells the operator of a failure (the program's error box); without one, a
    // message box of its own.
    void setMessenger(std::function<void(const QString&)> show);

signals:
    // The store refused a record: the log holds all it can; lines and bytes that come after are
    // counted, not kept. Emitted once, queued, after the first refusal.
    void logFull();

protected:
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    friend class LogViewAccessible;
    friend class LogSelectionMime;
    friend class LogViewProbe;

    static constexpr int SideMargin = 4;
    static constexpr int TopMargin = 2;
    // What screen readers are told once a frame: the newest lines, at most this many and this
    // many characters.
    static constexpr int ReaderLines = 4;
    static constexpr qsizetype ReaderCharacters = 512;
    static constexpr QKeyCombination CopyWithTimesKey{Qt::ControlModifier | Qt::ShiftModifier,
                                                      Qt::Key_C};

    // `storeLimitBytes`: the most the log may hold (0: as much as the host gives).
    LogView(QWidget* parent, std::size_t storeLimitBytes);

    // `line` (UTF-8) as a line of the log.
    void appendLineUtf8(std::string_view line);

    // The text: every line followed by its line break, carriage return and line feed; parts of
    // it made without building all of it (LogRecordStore).
    const LogRecordStore& store() const { return m_store; }
    qsizetype caretPosition() const { return m_selection.caret(); }
    qsizetype selectionStart() const { return m_selection.start(); }
    qsizetype selectionEnd() const { return m_selection.end(); }
    // The selection as plain text, line breaks as in the text (CR LF).
    QString selectedText() const { return m_store.text(selectionStart(), selectionEnd()); }
    // The word (run of blanks or of non-blanks) holding `position`; false at a line break.
    bool wordBounds(qsizetype position, qsizetype* start, qsizetype* end) const;
    // Selects from `anchor` to `caret` and puts the caret there; equal ends select nothing.
    void setSelection(qsizetype anchor, qsizetype caret);
    void selectAll();
    // The selection to the clipboard; one too large for it is refused in a message that points
    // to Save As, which keeps any size.
    void copy() const;
    // The selection with each line's time before it, as Save As "Log with times" writes the
    // lines (LF after each); without a selection, the caret's line. Also on CopyWithTimesKey.
    void copyWithTimes() const;
    // The line the caret stands in (the newest when it stands after the last line break); -1
    // for an empty log.
    int caretLine() const;
    // What hovering a line shows (LogLineTip).
    QString lineToolTip(int index) const;
    // Asks where and in which format, then saves (LogSaveAs); a failure is told.
    void saveAs();
    // Copy, Copy with Times, Select All and Save As, as the log's context menu offers them; the
    // caller owns it.
    QMenu* createStandardContextMenu(QWidget* parent = nullptr);
    // Where a character stands in the viewport; empty when it is far out of view.
    QRect characterRect(qsizetype position) const;
    // The character boundary nearest to a point of the viewport.
    qsizetype positionAt(const QPoint& point) const;
    // Scrolls as little as needed to show the row holding `position`.
    void ensureVisible(qsizetype position);

    using RowPos = LogRowMap::RowPos;

    // Lines as text and as rows (LogRowMap).
    LogLineText lineText(int line) const { return m_rows.lineText(line); }
    // A line was added; it is drawn, and screen readers told, with the next frame.
    void appended();
    void tellReaders();
    void refused(std::uint64_t bytes);

    // Layout and scrolling (LogView.cpp).
    const std::vector<int>& rowStarts(int line) const { return m_rows.rowStarts(line); }
    int rowCount(int line) const { return m_rows.rowCount(line); }
    qsizetype rowEnd(int line, int row) const { return m_rows.rowEnd(line, row); }
    RowPos moved(RowPos p, int rows) const { return m_rows.moved(p, rows); }
    RowPos rowPosOf(qsizetype position) const { return m_rows.rowPosOf(position); }
    bool rowsBetween(RowPos from, RowPos to, int limit, int* rows) const {
        return m_rows.rowsBetween(from, to, limit, rows);
    }
    int visibleRows() const;
    qreal wrapWidth() const;
    void setTop(RowPos top);
    void syncScrollBar();
    int scrollValue() const;
    void scheduleLayout();
    void ensureLayout();
    void onScrollAction(int action);
    void scrollByRows(int rows);

    // Operator input (LogViewInput.cpp, LogViewSelection.cpp).
    qsizetype positionInRow(RowPos r, qreal x) const;
    qsizetype motionTarget(LogKeyMap::Motion m);
    qsizetype wordStart(qsizetype position, int direction) const;
    char16_t charAt(qsizetype position) const;
    void moveCaret(qsizetype position, bool extend);
    void selectWordAt(qsizetype position);
    void dragTo(const QPoint& point);
    void offerSelection() const;
    // `make`'s text (of `characters`) to the clipboard, or a box when memory cannot hold it.
    void toClipboard(const std::function<QString()>& make, qsizetype characters) const;
    // A failure the operator must hear of: the messenger, else a box of the log's own.
    void tell(const QString& message) const;
    void announceCaret();

    LogRecordStore m_store;
    LogViewMetrics m_metrics;
    LogRowMap m_rows;
    int m_describedLine = -1; // the caret's line, as the accessible description last named it
    int m_toldLines = 0; // lines screen readers have been told of (or came while none listened)
    std::uint64_t m_unloggedBytes = 0;
    std::uint64_t m_unloggedLines = 0;
    std::vector<std::uint8_t> m_scratch; // a full log's received bytes go here
    std::function<void(const QString&)> m_messenger;
    RowPos m_top;         // first row shown
    bool m_follow = true; // the newest row is shown, and stays so as lines arrive
    bool m_layoutPending = false;
    bool m_drawingNow = false; // inside drawNow(): paint at once, not at the loop's next turn
    LogSelection m_selection;
    qreal m_desiredX = -1; // kept by row-wise caret moves
    bool m_dragging = false;
    QPoint m_dragPoint;
    QBasicTimer m_dragScroll;
    QBasicTimer m_layoutTimer;
    QElapsedTimer m_lastLayout;
    int m_wheelDelta = 0;
};
