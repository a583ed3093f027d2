#include "ReceivePump.h"

#include "LogTime.h"

#include <QIODevice>
#include <QPointer>

#include <algorithm>

ReceivePump::ReceivePump(QIODevice* source, std::size_t capacity, QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_buffer(capacity) {
    if (m_source)
        connect(m_source, &QIODevice::readyRead, this, &ReceivePump::takeIn);
}

void ReceivePump::setSource(QIODevice* source, bool grouped) {
    m_grouped = grouped;
    if (source == m_source)
        return;
    if (m_source)
        disconnect(m_source, &QIODevice::readyRead, this, &ReceivePump::takeIn);
    m_source = source;
    if (m_source)
        connect(m_source, &QIODevice::readyRead, this, &ReceivePump::takeIn);
}

void ReceivePump::setWaitingBelow(std::function<bool()> waitingBelow) {
    m_waitingBelow = std::move(waitingBelow);
}

void ReceivePump::setReadTime(std::function<std::int64_t()> readTime) {
    m_readTime = std::move(readTime);
}

std::int64_t ReceivePump::readTime() const {
    return m_readTime ? m_readTime() : LogTime::now();
}

void ReceivePump::start() {
    m_buffer.clear();
    m_newSinceNotice = false;
    m_sourceFilled = false;
    m_running = true;
}

void ReceivePump::stop() {
    m_running = false;
    m_buffer.clear();
    m_newSinceNotice = false;
}

void ReceivePump::lookForWaitingBytes() {
    if (m_running && !m_notifying && bytesWaiting())
        queueTakeIn();
}

void ReceivePump::takeInHeld(qint64 held) {
    if (held <= 0 || !m_running || m_notifying || m_takingIn)
        return;
    if (m_grouped)
        return takeInGroups(std::size_t(held));
    takeIn();
}

void ReceivePump::resume() {
    if (m_running)
        queueTakeIn();
}

bool ReceivePump::bytesWaiting() {
    // The source says readyRead only for bytes it fetched itself; bytes it holds already (or
    // that wait below it) while the pump was busy would sit unnoticed.
    return m_source->bytesAvailable() > 0 || (!m_grouped && mayWaitBelow());
}

void ReceivePump::noteSourceFill() {
    if (m_sourceLimit > 0 && m_source->bytesAvailable() >= m_sourceLimit)
        m_sourceFilled = true;
}

bool ReceivePump::mayWaitBelow() {
    // A source short of its limit fetches what comes below by itself: nothing to ask.
    if (!m_waitingBelow || (m_sourceLimit > 0 && !m_sourceFilled))
        return false;
    const bool waiting = m_waitingBelow();
    if (!waiting)
        m_sourceFilled = false;
    return waiting;
}

void ReceivePump::queueTakeIn() {
    if (m_takeInQueued)
        return;
    m_takeInQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { takeIn(); }, Qt::QueuedConnection);
}

void ReceivePump::takeIn() {
    m_takeInQueued = false;
    if (!m_running || m_notifying || m_takingIn)
        return; // picked up again when the handler (or the loop below) is done
    if (m_grouped)
        return takeInGroups();

    // A source may hand over less than what has come in (a tty gives at most its line buffer per
    // read): while more waits below, let it read again at once, so a burst is one notification.
    m_takingIn = true;
    while (!m_buffer.full()) {
        noteSourceFill();
        std::size_t length = 0;
        std::uint8_t* block = m_buffer.writeBlock(&length);
        const qint64 got = m_source->read(reinterpret_cast<char*>(block), qint64(length));
        if (got > 0) {
            m_buffer.commit(std::size_t(got), readTime());
            m_newSinceNotice = true;
            continue;
        }
        if (!m_running || !mayWaitBelow() || !m_source->waitForReadyRead(0))
            break;
    }
    m_takingIn = false;
    if (!m_running)
        return; // a read inside the loop found the device gone
    if (m_buffer.empty() || !m_newSinceNotice)
        return;

    if (notify())
        lookForWaitingBytes();
}

void ReceivePump::takeInGroups(std::size_t atLeast) {
    // One read, one group: the ring's room is made whole first, so a group is cut only when the
    // handler left so much unread that it does not fit (its rest then comes with the next).
    // A pass takes at most a buffer's worth (or what it was asked for), then lets the loop serve
    // paint and input: a source that keeps refilling (a flood read on another thread) must not
    // hold the loop.
    const std::size_t pass = std::max(atLeast, m_buffer.capacity());
    std::size_t taken = 0;
    while (m_running && !m_buffer.full()) {
        if (taken >= pass)
            return queueTakeIn();
        m_buffer.makeRoomContiguous();
        std::size_t length = 0;
        std::uint8_t* block = m_buffer.writeBlock(&length);
        m_takingIn = true;
        const qint64 got = m_source->read(reinterpret_cast<char*>(block), qint64(length));
        m_takingIn = false;
        if (!m_running || got <= 0)
            return; // nothing new: the source says readyRead when a group comes
        m_buffer.commit(std::size_t(got), readTime());
        m_newSinceNotice = true;
        taken += std::size_t(got);
        if (!notify())
            return;
    }
}

bool ReceivePump::notify() {
    m_newSinceNotice = false;
    m_notifying = true;
    const QPointer<ReceivePump> alive(this);
    emit arrived(quint16(m_buffer.size()));
    if (!alive)
        return false;
    m_notifying = false;
    return true;
}
