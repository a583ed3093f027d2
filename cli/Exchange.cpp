#include "Exchange.h"

#include "Finish.h"
#include "FrameSending.h"
#include "LineFacts.h"
#include "TerminationSignals.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

Exchange::Exchange(TSerialPort& port, LogWriter& log, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_log(log) {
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
    if (leaves)
        m_log.sentFrame(frame);
}

void Exchange::drain(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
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
        const qint64 pending = m_port.OutputPending();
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
