#include "PortSide.h"

#include "Finish.h"

#include "SerialExceptions.h"

#include <algorithm>

PortSide::PortSide(std::unique_ptr<TSerialPort> port, Replies replies, LogWriter& log,
                   DevicePlayer::Faults faults)
    : PlayedLine(std::move(replies), log, port->Baud(), faults)
    , m_port(std::move(port)) {
    m_retry.setTimerType(Qt::PreciseTimer);
    connect(&m_retry, &QTimer::timeout, this, [this] { retry(); });
    m_sinceLast.start();
    connect(m_port.get(), &TSerialPort::TriggerAvail, this,
            [this](TSerialPort*, quint16 count) { arrived(count); });
}

std::size_t PortSide::put(const std::uint8_t* data, std::size_t size) {
    // An answer that fits the output buffer goes whole or not at all, as a frame does; a longer
    // one in parts, each once at least half the buffer is free.
    const std::size_t buffer = std::size_t(std::max(m_port->OutSize(), 1));
    const std::size_t room = m_port->state() == TSerialPort::State::Open
                                 ? std::size_t(std::max(m_port->OutFree(), 0))
                                 : size;
    std::size_t part = 0;
    if (size <= buffer)
        part = room >= size ? size : 0;
    else if (room >= (buffer + 1) / 2)
        part = std::min(room, size);
    for (std::size_t i = 0; i < part; ++i)
        m_port->SendByte(data[i]);
    return part;
}

void PortSide::lookWhileWaiting() {
    if (m_silenceSeen || m_player.waiting() || m_leftInPort || m_sinceLast.elapsed() <= m_silenceMs)
        return; // held up by this side, or not silent long enough yet
    // Bytes that came meanwhile wait in the port and its driver.
    const std::optional<qint64> waiting = m_port->receivedNotRead();
    m_silenceSeen = waiting && *waiting == 0;
}

void PortSide::silent() {
    if (m_player.waiting())
        return; // the line is held up by this side, not silent
    const qint64 quietMs = m_sinceLast.elapsed();
    if (quietMs < m_silenceMs && !m_silenceSeen) {
        m_silence.start(int(m_silenceMs - quietMs));
        return;
    }
    m_silenceSeen = false;
    Finish::guarded([&] { m_player.silence(); });
}

void PortSide::arrived(quint16 count) {
    if (m_player.waiting()) {
        m_sinceLast.restart();
        m_leftInPort = true;
        return;
    }
    Finish::guarded([&] {
        taking();
        std::vector<std::uint8_t> bytes(count);
        for (std::uint8_t& byte : bytes)
            byte = m_port->ReceiveByte();
        m_player.received(bytes);
    });
    played();
}

void PortSide::retry() {
    Finish::guarded([&] {
        m_player.retry();
        if (!m_player.waiting() && m_leftInPort) {
            m_leftInPort = false;
            const std::vector<std::uint8_t> bytes = fetchLeft();
            if (!bytes.empty()) {
                taking(); // they came for the player only now
                m_player.received(bytes);
            }
        }
    });
    played();
}

void PortSide::played() {
    if (m_player.waiting()) {
        m_retry.start(std::max(1, m_player.msUntilDue()));
        return;
    }
    m_retry.stop();
    if (m_player.partial())
        m_silence.start(m_silenceMs);
}

void PortSide::taking() {
    m_sinceLast.restart();
    if (!m_silenceSeen)
        return;
    m_silenceSeen = false;
    m_player.silence();
}

std::vector<std::uint8_t> PortSide::fetchLeft() {
    std::vector<std::uint8_t> bytes;
    try {
        while (m_port->state() == TSerialPort::State::Open &&
               bytes.size() < std::size_t(TSerialPort::ReceiveBufferSize))
            bytes.push_back(m_port->ReceiveByte());
    } catch (const EBufferIsEmpty&) {
    }
    return bytes;
}
