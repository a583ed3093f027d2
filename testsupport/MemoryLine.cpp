/*
 * Keeps incoming bytes in two queues: readData() drains m_bytes, while those in m_below move up
 * through waitForReadyRead() or, once a hold limit is set, through fetches queued on the event
 * loop. The send side is separate: transmit() moves bytes from m_pending into pieces marked with
 * the rate in force.
 */
#include "MemoryLine.h"

#include <algorithm>
#include <cstring>

MemoryLine::MemoryLine(qint64 readLimit, QObject* parent)
    : QIODevice(parent)
    , m_readLimit(readLimit) {
    // Unbuffered: what the reader has not taken stays here, where a full receive buffer
    // leaves it, and bytesAvailable() tells exactly that.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void MemoryLine::feed(const QByteArray& bytes) {
    m_bytes.append(bytes);
    announce();
}

void MemoryLine::feedBelow(const QByteArray& bytes) {
    m_below.append(bytes);
    fetchBySelf();
}

void MemoryLine::fetchBelowUpTo(qint64 holdLimit) {
    m_holdLimit = holdLimit;
    fetchBySelf();
}

void MemoryLine::fetchBySelf() {
    if (m_holdLimit <= 0 || m_fetchQueued || m_below.isEmpty() || m_bytes.size() >= m_holdLimit)
        return;
    // On the driver's next wake-up, from the event loop.
    m_fetchQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_fetchQueued = false;
            // Worked out when the fetch runs, as bytes may have come or gone since it was queued.
            // With a read limit of 4096, a hold limit of 5000 and 3000 bytes held, at most 2000
            // move up.
            const qint64 count = std::min(
                {m_readLimit, m_holdLimit - qint64(m_bytes.size()), qint64(m_below.size())});
            if (count <= 0)
                return;
            m_bytes.append(m_below.left(count));
            m_below.remove(0, count);
            emit readyRead();
            // If a slot has read during the signal, readData() has already queued the next fetch
            // and this call does nothing.
            fetchBySelf();
        },
        Qt::QueuedConnection);
}

void MemoryLine::announce() {
    if (m_announcing)
        return;
    m_announcing = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so that bytes fed from a slot get an announcement of
            // their own.
            m_announcing = false;
            emit readyRead();
        },
        Qt::QueuedConnection);
}

qint64 MemoryLine::bytesAvailable() const {
    return m_bytes.size() + QIODevice::bytesAvailable();
}

bool MemoryLine::waitForReadyRead(int) {
    if (m_below.isEmpty())
        return false;
    // The hold limit does not count here: a reader that asks gets more even when the line is full.
    const qint64 count = std::min<qint64>(m_readLimit, m_below.size());
    m_bytes.append(m_below.left(count));
    m_below.remove(0, count);
    emit readyRead();
    return true;
}

qint64 MemoryLine::readData(char* data, qint64 maxSize) {
    const qint64 count = std::min<qint64>(maxSize, m_bytes.size());
    std::memcpy(data, m_bytes.constData(), size_t(count));
    m_bytes.remove(0, count);
    fetchBySelf(); // room again
    return count;
}

qint64 MemoryLine::writeData(const char*, qint64) {
    return -1; // a receive line only
}

void MemoryLine::transmit(qint64 count) {
    if (count < 0 || count > m_pending.size())
        count = m_pending.size();
    if (count == 0)
        return;
    const qint32 rate = m_rate.value_or(0);
    // Bytes sent at an unchanged rate join the last piece, so 9600, 9600, 19200 gives two pieces.
    // An untold rate is noted as 0.
    if (m_sent.isEmpty() || m_sent.last().rate != rate)
        m_sent.append({rate, QByteArray()});
    m_sent.last().bytes.append(m_pending.left(count));
    m_pending.remove(0, count);
}

QByteArray MemoryLine::sentBytes() const {
    QByteArray all;
    for (const Sent& piece : m_sent)
        all.append(piece.bytes);
    return all;
}

bool MemoryLine::applyRate(qint32 rate) {
    m_applied.append(rate);
    // A refused rate stays in the list of applied ones but leaves m_rate as it was.
    if (m_refused.contains(rate))
        return false;
    m_rate = rate;
    return true;
}
