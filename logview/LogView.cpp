#include "LogView.h"

#include "LogLineTip.h"
#include "LogSaveAs.h"
#include "LogScrollBar.h"
#include "LogViewAccessible.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>

#include <climits>

LogView::LogView(QWidget* parent)
    : LogView(parent, LogMemoryBudget::forThisProcess()) {}

LogView::LogView(QWidget* parent, std::size_t storeLimitBytes)
    : QAbstractScrollArea(parent)
    , m_store(storeLimitBytes)
    , m_rows(m_store, m_metrics)
    , m_selection(m_store) {
    installLogViewAccessibility();
    setVerticalScrollBar(new LogScrollBar(this));
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Base);
    // The paint fills its own background, in the same pass as the rows: one painter a frame.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    m_metrics.setFont(font());
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { onScrollAction(action); });
    syncScrollBar();
}

void LogView::appendLineUtf8(std::string_view line) {
    if (!m_store.appendTextUtf8(line.data(), line.size()))
        return refused(0);
    appended();
}

void LogView::appendSent(const std::array<std::string_view, CommandFrame::Size>& fieldTexts) {
    if (!m_store.appendSent(fieldTexts))
        return refused(0);
    appended();
}

LogView::ReceivedGroup::ReceivedGroup(LogView& log, std::size_t count)
    : ReceivedGroup(log, count, log.m_store.beginReceived(count)) {}

LogView::ReceivedGroup::ReceivedGroup(LogView& log, std::size_t count, std::int64_t readTime)
    : ReceivedGroup(log, count, log.m_store.beginReceived(count, readTime)) {}

LogView::ReceivedGroup::ReceivedGroup(LogView& log, std::size_t count, std::uint8_t* stored)
    : m_log(log)
    , m_count(count)
    , m_bytes(stored)
    , m_stored(m_bytes != nullptr) {
    if (!m_stored) {
        if (log.m_scratch.size() < count)
            log.m_scratch.resize(count);
        m_bytes = log.m_scratch.data();
    }
}

LogView::ReceivedGroup::~ReceivedGroup() {
    if (!m_done && m_stored)
        m_log.m_store.abandonReceived();
}

void LogView::ReceivedGroup::commit() {
    if (m_done)
        return;
    m_done = true;
    if (!m_stored)
        return m_log.refused(m_count);
    m_log.m_store.commitReceived();
    m_log.appended();
}

void LogView::appended() {
    m_selection.followAppend();
    scheduleLayout();
}

// A reader speaks what it is told: told of every line of a flood, it would be busy for minutes
// and the bus with it. Once a frame it hears the newest lines that came since, as many as fit
// ReaderLines and ReaderCharacters (the start of the newest line when that alone is longer), at
// the place they stand in the text; the rest stays readable through the text interface. Qt
// passes it on only while a reader listens, so the text is made only then: lines that came while
// none listened count as told.
void LogView::tellReaders() {
    const int lines = m_store.lineCount();
    if (lines == m_toldLines)
        return;
    if (!QAccessible::isActive()) {
        m_toldLines = lines;
        return;
    }
    const int from = m_toldLines;
    m_toldLines = lines;
    const qsizetype end = m_store.textLength();
    int first = lines - 1;
    qsizetype start = m_store.lineStart(first);
    while (first > from && lines - first < ReaderLines &&
           end - m_store.lineStart(first - 1) <= ReaderCharacters)
        start = m_store.lineStart(--first);
    // A cut falls before a line break, never inside it.
    const qsizetype cut =
        end - start > ReaderCharacters ? m_store.outOfBreak(start + ReaderCharacters, -1) : end;
    const QString told = m_store.text(start, cut);
    QAccessibleTextInsertEvent inserted(this, int(std::min<qsizetype>(start, INT_MAX)), told);
    QAccessible::updateAccessibility(&inserted);
}

void LogView::refused(std::uint64_t bytes) {
    const bool first = m_unloggedLines == 0;
    ++m_unloggedLines;
    m_unloggedBytes += bytes;
    // Told after the handler that brought the line has returned, so the port goes on.
    if (first)
        QMetaObject::invokeMethod(
            this, [this] { emit logFull(); }, Qt::QueuedConnection);
}

void LogView::setMessenger(std::function<void(const QString&)> show) {
    m_messenger = std::move(show);
}

void LogView::tell(const QString& message) const {
    if (m_messenger) {
        m_messenger(message);
        return;
    }
    QMessageBox::critical(const_cast<LogView*>(this), QGuiApplication::applicationDisplayName(),
                          message);
}

QString LogView::lineToolTip(int index) const {
    return LogLineTip::of(m_store, index);
}

void LogView::saveAs() {
    LogSaveAs::ask(this, m_store, [this](const QString& message) { tell(message); });
}

// --- wrapping -----------------------------------------------------------------------------

qreal LogView::wrapWidth() const {
    return std::max(1, viewport()->width() - 2 * SideMargin);
}

// --- rows and scrolling ---------------------------------------------------------------------

int LogView::visibleRows() const {
    return std::max(1, (viewport()->height() - TopMargin) / m_metrics.rowHeight());
}

int LogView::scrollValue() const {
    const RowPos bottom = m_rows.bottomTop(visibleRows());
    return m_top == bottom ? bottom.line + (bottom.row > 0 ? 1 : 0) : m_top.line;
}

// The scroll bar counts logical lines, as the stock view does: its value is the first line
// shown, and its maximum means "the newest row at the bottom", reached only there.
void LogView::syncScrollBar() {
    const RowPos bottom = m_rows.bottomTop(visibleRows());
    auto* bar = static_cast<LogScrollBar*>(verticalScrollBar());
    const QSignalBlocker quiet(bar);
    bar->beginSetup();
    bar->setRange(0, bottom.line + (bottom.row > 0 ? 1 : 0));
    bar->setPageStep(visibleRows());
    bar->setSingleStep(1);
    bar->setValue(scrollValue());
    bar->endSetup();
}

void LogView::setTop(RowPos top) {
    const RowPos bottom = m_rows.bottomTop(visibleRows());
    top.row = std::clamp(top.row, 0, rowCount(top.line) - 1);
    m_top = bottom < top ? bottom : top;
    m_follow = m_top == bottom;
    syncScrollBar();
    if (m_drawingNow)
        viewport()->repaint(); // painted and flushed now: no posted request, no second pass
    else
        viewport()->update();
}

void LogView::scrollByRows(int rows) {
    ensureLayout();
    setTop(moved(m_top, rows));
}

void LogView::scrollContentsBy(int, int) {
    // Only a drag or a jump of the scroll bar lands here; steps go through onScrollAction.
    const QScrollBar* bar = verticalScrollBar();
    if (bar->value() == scrollValue())
        return;
    setTop(bar->value() >= bar->maximum() ? m_rows.bottomTop(visibleRows())
                                          : RowPos{bar->value(), 0});
}

void LogView::onScrollAction(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        scrollByRows(1);
        break;
    case QAbstractSlider::SliderSingleStepSub:
        scrollByRows(-1);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        scrollByRows(visibleRows());
        break;
    case QAbstractSlider::SliderPageStepSub:
        scrollByRows(-visibleRows());
        break;
    default:
        return;
    }
    // Steps go by display rows, so that a single long line can be read through.
    verticalScrollBar()->setSliderPosition(scrollValue());
}

void LogView::ensureVisible(qsizetype position) {
    ensureLayout();
    const RowPos target = rowPosOf(position);
    const int shown = visibleRows();
    int rows = 0;
    if (target < m_top)
        setTop(target);
    else if (!rowsBetween(m_top, target, shown, &rows) || rows >= shown)
        setTop(moved(target, 1 - shown));
}

// --- coalesced relayout -----------------------------------------------------------------------

void LogView::scheduleLayout() {
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    // A device can send a thousand groups a second; nobody reads more than a few frames of them.
    // Lay out and repaint at most once an interval, and at once when the view has been quiet for
    // longer, so the newest line is on screen within an interval of its coming.
    // Within a millisecond of due counts as due: lines handed over at the same pace by a timer
    // of their own then go on screen at once, not a timer's turn later.
    const qint64 since = m_lastLayout.isValid() ? m_lastLayout.elapsed() : DrawIntervalMs;
    // Due: at the loop's next turn (a timer of 0, which needs no wake-up of the thread, as a
    // posted call would), so that the other lines of the same hand-over come first.
    const int wait = since >= DrawIntervalMs - 1 ? 0 : int(DrawIntervalMs - since);
    m_layoutTimer.start(wait, Qt::PreciseTimer, this);
}

void LogView::drawNow() {
    if (!m_layoutPending || (m_lastLayout.isValid() && m_lastLayout.elapsed() < DrawIntervalMs / 2))
        return;
    m_drawingNow = true;
    ensureLayout();
    m_drawingNow = false;
}

void LogView::ensureLayout() {
    tellReaders();
    m_rows.setWidth(wrapWidth());
    m_rows.trim();
    if (!m_layoutPending)
        return;
    m_layoutPending = false;
    m_layoutTimer.stop();
    m_lastLayout.start();
    setTop(m_follow ? m_rows.bottomTop(visibleRows()) : m_top);
}

void LogView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    tellReaders();
    m_rows.setWidth(wrapWidth());
    m_layoutPending = false;
    setTop(m_follow ? m_rows.bottomTop(visibleRows()) : m_top);
}

void LogView::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        tellReaders();
        m_metrics.setFont(font());
        m_rows.forget();
        m_layoutPending = false;
        setTop(m_follow ? m_rows.bottomTop(visibleRows()) : m_top);
    }
}

// --- geometry ---------------------------------------------------------------------------------

QRect LogView::characterRect(qsizetype position) const {
    position = std::clamp<qsizetype>(position, 0, m_store.textLength());
    const RowPos at = rowPosOf(position);
    int rows = 0;
    if (!rowsBetween(m_top, at, 1 << 20, &rows))
        return {};
    const LogLineText t = lineText(at.line);
    // Within a line break: its first character, drawn one blank wide.
    const qsizetype column = std::min(position - m_store.lineStart(at.line), t.length);
    const qsizetype start = rowStarts(at.line)[at.row];
    const qreal x = SideMargin + m_metrics.width(t, start, column);
    const qreal w = column < t.length ? m_metrics.advance(t, column) : m_metrics.blankWidth();
    return QRect(int(x), TopMargin + rows * m_metrics.rowHeight(), std::max(1, int(w + 0.5)),
                 m_metrics.rowHeight());
}

qsizetype LogView::positionInRow(RowPos r, qreal x) const {
    const LogLineText t = lineText(r.line);
    const qsizetype start = rowStarts(r.line)[r.row];
    const qsizetype end = rowEnd(r.line, r.row);
    qsizetype column = m_metrics.offsetAt(t, start, end, x - SideMargin);
    // The end of a wrapped row is the start of the next: stay on this row, before its last blank.
    if (r.row + 1 < rowCount(r.line) && column == end && end > start && t.at(end - 1) == u' ')
        --column;
    return m_store.lineStart(r.line) + column;
}

qsizetype LogView::positionAt(const QPoint& point) const {
    const int h = m_metrics.rowHeight();
    const int dy = point.y() - TopMargin;
    const int rows = dy >= 0 ? dy / h : -((-dy + h - 1) / h);
    return positionInRow(moved(m_top, rows), point.x());
}
