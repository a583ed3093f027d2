#include "LineReceiver.h"

#include "HandleReader.h"
#include "LogTime.h"

#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <cstring>
#include <pthread.h>

LineReceiver::LineReceiver(QObject* parent)
    : QIODevice(parent)
    , m_bytes(Capacity)
    , m_lengths(Capacity)
    , m_readTimes(Capacity) {}

LineReceiver::~LineReceiver() {
    stop();
}

bool LineReceiver::start(std::unique_ptr<HandleReader> reader) {
    stop();
    if (!reader || !reader->valid())
        return false;
    m_reader = std::move(reader);
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_byteHead = m_byteCount = m_groupHead = m_groupCount = 0;
        m_posted = m_holding = m_failed = m_stopping = m_ownerReads = false;
    }
    if (!isOpen())
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_fast = false;
    m_notifier = new QSocketNotifier(m_reader->handle(), QSocketNotifier::Read, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readFast(); });
    m_thread = std::thread([this] { run(); });
    return true;
}

void LineReceiver::stop() {
    if (m_thread.joinable()) {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_reader->wake();
        m_thread.join();
    }
    delete m_notifier;
    m_notifier = nullptr;
    m_fast = false;
    m_reader.reset();
    m_pace.stop();
    const std::lock_guard<std::mutex> hold(m_lock);
    m_byteHead = m_byteCount = m_groupHead = m_groupCount = 0;
    m_holding = m_ownerReads = false; // a hand-over still on its way finds nothing to do
}

void LineReceiver::resume() {
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_failed = false;
    }
    if (m_fast)
        m_notifier->setEnabled(true);
    m_changed.notify_all();
}

void LineReceiver::discard() {
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_byteHead = m_byteCount = m_groupHead = m_groupCount = 0;
    }
    m_changed.notify_all();
}

qint64 LineReceiver::bytesAvailable() const {
    const std::lock_guard<std::mutex> hold(m_lock);
    const qint64 below = m_ownerReads && m_reader ? m_reader->queued() : 0;
    return qint64(m_byteCount) + below + QIODevice::bytesAvailable();
}

std::size_t LineReceiver::groupsQueued() const {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_groupCount;
}

qint64 LineReceiver::bytesQueued() const {
    const std::lock_guard<std::mutex> hold(m_lock);
    return qint64(m_byteCount);
}

// ---- the thread ----------------------------------------------------------------------------

void LineReceiver::run() {
    pthread_setname_np(pthread_self(), "port reader"); // as top and perf name it
    std::vector<char> group(LargestRead);
    for (;;) {
        std::size_t room = 0;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            // While the owner holds a slow line's groups for its pacing, each is read as it
            // comes. Otherwise the thread reads again once the owner has taken what was read
            // (a flood then comes in the larger groups a busy reader sees, and the bytes wait in
            // the driver, not here); it reads the next group while the owner handles this one.
            m_threadWaiting = true;
            m_changed.wait(hold, [this] {
                return m_stopping || (!m_failed && !m_ownerReads &&
                                      (m_holding ? m_byteCount < PromptBytes : m_byteCount == 0));
            });
            m_threadWaiting = false;
            if (m_stopping)
                return;
            room = LargestRead;
        }
        qint64 got = 0;
        const HandleReader::Result result = m_reader->waitAndRead(group.data(), qint64(room), &got);
        const std::int64_t readTime = result == HandleReader::Result::Bytes ? LogTime::now() : 0;
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_stopping)
            return;
        if (result == HandleReader::Result::Failed) {
            m_failed = true;
            QMetaObject::invokeMethod(
                this, [this] { emit failed(); }, Qt::QueuedConnection);
        } else if (result == HandleReader::Result::Bytes) {
            // A fast line: the owner reads it from now on, and this thread rests.
            if (std::size_t(got) >= PromptBytes || m_byteCount + std::size_t(got) >= PromptBytes)
                m_ownerReads = true;
            push(group.data(), std::size_t(got), readTime);
        }
    }
}

void LineReceiver::push(const char* bytes, std::size_t count, std::int64_t readTime) {
    queue(bytes, count, readTime);
    // While the owner holds a slow line's groups for its pacing timer, only a line that turned
    // fast calls it early.
    if (!m_posted && (!m_holding || m_ownerReads)) {
        m_posted = true;
        QMetaObject::invokeMethod(
            this, [this] { deliver(); }, Qt::QueuedConnection);
    }
}

void LineReceiver::queue(const char* bytes, std::size_t count, std::int64_t readTime) {
    const std::size_t at = (m_byteHead + m_byteCount) % Capacity;
    const std::size_t first = std::min(count, Capacity - at);
    std::memcpy(m_bytes.data() + at, bytes, first);
    std::memcpy(m_bytes.data(), bytes + first, count - first);
    m_byteCount += count;
    const std::size_t slot = (m_groupHead + m_groupCount) % Capacity;
    m_lengths[slot] = std::uint16_t(count);
    m_readTimes[slot] = readTime;
    ++m_groupCount;
}

// ---- the owner's thread --------------------------------------------------------------------

void LineReceiver::deliver() {
    bool hold = false;
    bool fast = false;
    {
        const std::lock_guard<std::mutex> locked(m_lock);
        m_posted = false;
        fast = m_ownerReads;
        // A slow line's groups are held from now on, until a pacing interval passes without one.
        hold = !fast && m_pacingMs > 0;
        m_holding = hold;
    }
    if (fast && !m_fast && m_notifier)
        enterFast();
    emit readyRead();
    if ((hold || m_fast) && !m_pace.isActive())
        m_pace.start(checkIntervalMs(), Qt::PreciseTimer, this);
}

void LineReceiver::enterFast() {
    m_fast = true;
    m_fastBytes = 0;
    if (m_scratch.size() < LargestRead)
        m_scratch.resize(LargestRead);
    m_notifier->setEnabled(true);
}

void LineReceiver::leaveFast() {
    m_fast = false;
    m_notifier->setEnabled(false);
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_ownerReads = false;
        m_holding = false;
    }
    m_changed.notify_all();
}

void LineReceiver::readFast() {
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_failed || Capacity - m_byteCount < LargestRead) {
            // Failed (until resume()), or nobody takes them just now (a handler's message box is
            // up): the rest waits in the driver until the owner has read some.
            m_notifier->setEnabled(false);
            return;
        }
    }
    const qint64 got = m_reader->readNow(m_scratch.data(), qint64(LargestRead));
    if (got == 0)
        return; // woken for nothing
    const std::int64_t readTime = LogTime::now();
    if (got < 0) {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_failed = true;
        }
        m_notifier->setEnabled(false);
        QMetaObject::invokeMethod(
            this, [this] { emit failed(); }, Qt::QueuedConnection);
        return;
    }
    m_fastBytes += std::size_t(got);
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        queue(m_scratch.data(), std::size_t(got), readTime);
    }
    emit readyRead();
}

void LineReceiver::timerEvent(QTimerEvent* e) {
    if (e->timerId() != m_pace.timerId())
        return QIODevice::timerEvent(e);
    if (m_fast) {
        if (m_fastBytes >= PromptBytes) {
            m_fastBytes = 0;
            return; // still fast
        }
        leaveFast(); // the thread reads again
    }
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_groupCount == 0) {
            // A quiet interval: the next group is announced the moment it comes.
            m_holding = false;
            m_pace.stop();
            return;
        }
    }
    emit readyRead();
    if (!m_fast)
        emit pacedHandOver();
}

qint64 LineReceiver::readData(char* data, qint64 maxSize) {
    if (maxSize <= 0)
        return 0;
    bool freed = false;
    std::size_t count = 0;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_groupCount == 0)
            return 0; // a fast line's next group comes with the notifier's turn in the loop
        std::uint16_t& length = m_lengths[m_groupHead];
        m_lastReadTime = m_readTimes[m_groupHead];
        count = std::min<std::size_t>(length, std::size_t(maxSize));
        const std::size_t first = std::min(count, Capacity - m_byteHead);
        std::memcpy(data, m_bytes.data() + m_byteHead, first);
        std::memcpy(data + first, m_bytes.data(), count - first);
        m_byteHead = (m_byteHead + count) % Capacity;
        m_byteCount -= count;
        length = std::uint16_t(length - count);
        if (length == 0) {
            m_groupHead = (m_groupHead + 1) % Capacity;
            --m_groupCount;
        }
        freed = m_threadWaiting && !m_ownerReads;
    }
    if (freed)
        m_changed.notify_all();
    if (m_fast && !m_notifier->isEnabled())
        m_notifier->setEnabled(true); // room again for what waits in the driver
    return qint64(count);
}
