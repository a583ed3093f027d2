/*
 * Bytes wait in m_queue until letOut() finds them due against m_crossedNs; the single-shot timer
 * is rearmed for the next one while bytes remain.
 */
#include "LinePacer.h"

#include <algorithm>

LinePacer::LinePacer(CharacterTime characterNs, Out out, std::function<void()> released)
    : m_characterNs(std::move(characterNs))
    , m_out(std::move(out))
    , m_released(std::move(released)) {
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { letOut(); });
}

void LinePacer::queue(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    if (queued() == 0) {
        // An idle line starts the first byte now.
        m_crossedNs = std::max(m_crossedNs, m_clock.nsecsElapsed());
        m_queue.clear();
        m_at = 0;
    }
    m_queue.append(bytes);
    if (!m_timer.isActive())
        letOut();
}

void LinePacer::letOut() {
    const qint64 now = m_clock.nsecsElapsed();
    const qint64 characterNs = std::max<qint64>(m_characterNs(), 1);
    const qsizetype from = m_at;
    while (m_at < m_queue.size() && m_crossedNs + characterNs <= now) {
        // Steps by the character time, not to now, so a late timer's delay does not add up.
        m_crossedNs += characterNs;
        ++m_at;
    }
    if (m_at < m_queue.size()) {
        const qint64 waitNs = m_crossedNs + characterNs - now;
        // Rounded up so the timer aims no earlier than the byte is due: 86805 ns waits 1 ms, when
        // 11 bytes have crossed.
        m_timer.start(int((waitNs + 999999) / 1000000));
    }
    if (m_at == from)
        return;
    const QByteArray crossed = m_queue.mid(from, m_at - from);
    if (m_at == m_queue.size()) {
        m_queue.clear();
        m_at = 0;
    } else if (m_at >= 64 * 1024) {
        m_queue.remove(0, m_at);
        m_at = 0;
    }
    // Called last, with queue and timer settled, so either callback may queue more.
    m_out(crossed);
    m_released();
}
