#include "Exchange.h"

#include "Finish.h"
#include "FrameSending.h"
#include "LineFacts.h"
#include "TerminationSignals.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <utility>

Exchange::Exchange(TSerialPort& port, LogWriter& log, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_log(log) {
    // Until the loop waits again, a frame handed to the driver may not have been read by a far
    // end that only the loop's turn lets run.
    if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance())
        connect(loop, &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { m_pushedThisTurn = 0; });
    connect(&m_port, &TSerialPort::TriggerAvail, this, [this](TSerialPort*, quint16 count) {
        std::vector<std::uint8_t> bytes(count);
        for (std::uint8_t& byte : bytes)
            byte = m_port.ReceiveByte();
        m_log.received(bytes);
        emit bytesReceived(bytes);
    });
}

void Exchange::send(const FrameTexts& frame) {
    // Asked to end: the port closes before the frame could leave, so it is neither sent nor
    // logged.
    if (Finish::isFinishing() || TerminationSignals::pending())
        return;
    const bool leaves = FrameSending::queueWhole(m_port, frame.bytes());
    if (leaves) {
        m_log.sentFrame(frame);
        // After the line, as before: the frame leaves once it is logged, and the answer is
        // waited for in the same turn of the loop.
        if (m_port.pushOutput())
            m_pushedThisTurn += qint64(CommandFrame::Size);
    }
}

void Exchange::drain(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // Frames handed to the driver in this turn of the loop count as pending at first, as they
    // did while the port held them until the loop's next turn.
    qint64 pushed = m_pushedThisTurn;
    QEventLoop loop;
    QTimer look;
    look.setSingleShot(true);
    look.setTimerType(Qt::PreciseTimer);
    // Done when the host holds nothing more for the line. Until then, look again when what it
    // reports pending would have left at the line's rate; the event loop meanwhile hands the
    // port's own queue to the driver. (A pseudo-terminal reports nothing held once it has the
    // bytes, though its far end may not have read them, and the close would drop them: waiting
    // for the line time of what the port held gives that far end the time a line would take.)
    const auto done = [&] {
        const qint64 pending = m_port.OutputPending() + std::exchange(pushed, 0);
        if (pending == 0 || m_port.state() != TSerialPort::State::Open || deadline.hasExpired())
            return true;
        const qint64 needMs = LineFacts::characterTimeMs(pending, m_port.LineRate());
        look.start(int(std::min(needMs, deadline.remainingTime())));
        return false;
    };
    connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    if (!done())
        loop.exec();
}
