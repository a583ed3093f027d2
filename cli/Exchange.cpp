#include "Exchange.h"

#include "FrameSending.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace {

constexpr qint64 BitsPerCharacter = 10; // start, 8 data, stop

} // namespace

Exchange::Exchange(TSerialPort& port, LogWriter& log, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_log(log) {
    m_clock.start();
    connect(&m_port, &TSerialPort::TriggerAvail, this, [this](TSerialPort*, quint16 count) {
        std::vector<std::uint8_t> bytes(count);
        for (std::uint8_t& byte : bytes)
            byte = m_port.ReceiveByte();
        // The device answered, so what went before has reached it.
        m_lineBusyUntilUs = std::min(m_lineBusyUntilUs, m_clock.nsecsElapsed() / 1000);
        m_log.received(bytes);
        emit bytesReceived(bytes);
    });
}

void Exchange::send(const FrameTexts& frame) {
    const bool leaves = FrameSending::queueWhole(m_port, frame.bytes());
    // The driver sends at the line rate; model when it will be done, since a close flushes what
    // it still holds.
    const qint64 rate = m_port.Baud() > 0 ? m_port.Baud() : 9600;
    const qint64 nowUs = m_clock.nsecsElapsed() / 1000;
    m_lineBusyUntilUs = std::max(m_lineBusyUntilUs, nowUs) +
                        qint64(CommandFrame::Size) * BitsPerCharacter * 1000000 / rate;
    if (leaves)
        m_log.sentFrame(frame);
}

void Exchange::drain(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // Qt hands the bytes to the driver from the event loop; then the line must be done.
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (m_port.state() != TSerialPort::State::Open || deadline.hasExpired()) {
            loop.quit();
            return;
        }
        if (m_port.OutFree() == m_port.OutSize() &&
            m_clock.nsecsElapsed() / 1000 >= m_lineBusyUntilUs)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
}
