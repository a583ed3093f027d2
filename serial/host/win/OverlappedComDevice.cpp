#include "OverlappedComDevice.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <QWinEventNotifier>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// A wait that ends aborted again and again with nothing received (a driver that ends every wait
// at once) is taken up again after a pause that grows to this, instead of at once: a line
// without traffic must not cost the machine a processor.
constexpr int LongestRetryPauseMs = 20;
// Closing waits this long for each operation in flight to end after it was cancelled.
constexpr DWORD CancelWaitMs = 2000;
// While a wait is in flight, the driver's count is looked at this often too: a driver that
// misses a received character's event (some virtual COM ports do) must not leave the bytes
// unread until the next one comes.
constexpr int WatchMs = 100;

} // namespace

OverlappedComDevice::OverlappedComDevice(QObject* parent)
    : QIODevice(parent)
    , m_retry(new QTimer(this))
    , m_watch(new QTimer(this)) {
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this] { armReceive(); });
    m_watch->setInterval(WatchMs);
    connect(m_watch, &QTimer::timeout, this, [this] { watchWait(); });
    for (Operation* operation : {&m_wait, &m_read, &m_write}) {
        operation->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        operation->notifier = new QWinEventNotifier(operation->overlapped.hEvent, this);
        operation->notifier->setEnabled(false);
    }
    connect(m_wait.notifier, &QWinEventNotifier::activated, this, [this] { waitEnded(); });
    connect(m_read.notifier, &QWinEventNotifier::activated, this, [this] { readEnded(); });
    connect(m_write.notifier, &QWinEventNotifier::activated, this, [this] { writeEnded(); });
}

OverlappedComDevice::~OverlappedComDevice() {
    close();
    for (Operation* operation : {&m_wait, &m_read, &m_write}) {
        delete operation->notifier;
        CloseHandle(operation->overlapped.hEvent);
    }
}

bool OverlappedComDevice::openHandle(HANDLE handle) {
    if (isOpen())
        close();
    m_handle = handle;
    m_received.clear();
    m_queued.clear();
    m_writing.clear();
    m_failed = false;
    m_abortsInRow = 0;
    for (Operation* operation : {&m_wait, &m_read, &m_write})
        operation->notifier->setEnabled(true);
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    m_receiving = true;
    m_watch->start();
    armReceive();
    return true;
}

void OverlappedComDevice::close() {
    if (m_handle == INVALID_HANDLE_VALUE) {
        QIODevice::close();
        return;
    }
    m_receiving = false;
    m_retry->stop();
    m_watch->stop();
    // An empty mask ends the wait; the purge ends the read and the write; CancelIo whatever is
    // left. Each operation's buffer must outlive it, so each end is waited for.
    SetCommMask(m_handle, 0);
    PurgeComm(m_handle, PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR);
    CancelIo(m_handle);
    for (Operation* operation : {&m_wait, &m_read, &m_write}) {
        if (operation->pending) {
            WaitForSingleObject(operation->overlapped.hEvent, CancelWaitMs);
            operation->pending = false;
        }
        operation->notifier->setEnabled(false);
        ResetEvent(operation->overlapped.hEvent);
    }
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    m_received.clear();
    m_queued.clear();
    m_writing.clear();
    QIODevice::close();
}

// ---- receiving ------------------------------------------------------------------------------

qint64 OverlappedComDevice::room() const {
    return m_readLimit > 0 ? std::max<qint64>(m_readLimit - m_received.size(), 0)
                           : std::numeric_limits<qint32>::max();
}

DWORD OverlappedComDevice::driverInputQueued() const {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(m_handle, &errors, &status))
        return 0;
    return status.cbInQue;
}

void OverlappedComDevice::queueArmReceive() {
    if (m_armQueued)
        return;
    m_armQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_armQueued = false;
            armReceive();
        },
        Qt::QueuedConnection);
}

void OverlappedComDevice::armReceive() {
    if (!m_receiving || m_failed || m_wait.pending || m_read.pending || room() == 0)
        return; // taken up again when the operation ends, or when a read makes room
    // What came while no wait was armed would not end a new one.
    const DWORD waiting = driverInputQueued();
    if (waiting > 0) {
        startRead(DWORD(std::min<qint64>(waiting, room())));
        return;
    }
    m_events = 0;
    m_wait.pending = true;
    if (!WaitCommEvent(m_handle, &m_events, &m_wait.overlapped)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            // Ended at once: taken up from the event loop, as an end in flight would be.
            m_wait.pending = false;
            m_armQueued = true; // no other arming meanwhile
            QMetaObject::invokeMethod(
                this,
                [this, error] {
                    m_armQueued = false;
                    waitFinished(error);
                },
                Qt::QueuedConnection);
        }
    }
    // Otherwise its event is set when it ends, at once or later, and waitEnded() takes it up.
}

void OverlappedComDevice::waitEnded() {
    ResetEvent(m_wait.overlapped.hEvent);
    if (!m_wait.pending)
        return;
    DWORD unused = 0;
    DWORD error = ERROR_SUCCESS;
    if (!GetOverlappedResult(m_handle, &m_wait.overlapped, &unused, FALSE)) {
        error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return; // not ended yet: the event comes again
    }
    m_wait.pending = false;
    waitFinished(error);
}

void OverlappedComDevice::waitFinished(DWORD error) {
    if (!m_receiving || m_failed || m_read.pending)
        return; // a read in flight arms the next wait when it ends
    if (error != ERROR_SUCCESS && error != ERROR_OPERATION_ABORTED) {
        fail(error);
        return;
    }
    const DWORD waiting = driverInputQueued();
    if (waiting > 0) {
        m_abortsInRow = 0;
        if (room() > 0)
            startRead(DWORD(std::min<qint64>(waiting, room())));
        return;
    }
    if (error == ERROR_OPERATION_ABORTED || (m_events & EV_RXCHAR) == 0) {
        // Ended with nothing to read. Once is usual (a purge, a mask change); again and again
        // is a driver that does not wait: pause before the next wait.
        if (++m_abortsInRow > 1) {
            m_retry->start(std::min(1 << std::min(m_abortsInRow - 2, 5), LongestRetryPauseMs));
            return;
        }
    }
    armReceive();
}

void OverlappedComDevice::watchWait() {
    if (!m_receiving || m_failed || !m_wait.pending || m_read.pending || room() == 0)
        return;
    // Reading beside the wait in flight is allowed; the wait goes on.
    if (const DWORD waiting = driverInputQueued())
        startRead(DWORD(std::min<qint64>(waiting, room())));
}

bool OverlappedComDevice::startRead(DWORD count) {
    if (count == 0 || m_read.pending)
        return false; // one read at a time: its end arms what comes next
    m_readBlock.resize(qsizetype(count));
    m_read.pending = true;
    if (!ReadFile(m_handle, m_readBlock.data(), count, nullptr, &m_read.overlapped)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            m_read.pending = false;
            if (error != ERROR_OPERATION_ABORTED)
                fail(error);
            return false;
        }
    }
    return true; // ended at once or later: readEnded() takes it up
}

void OverlappedComDevice::readEnded() {
    ResetEvent(m_read.overlapped.hEvent);
    if (!m_read.pending)
        return;
    DWORD got = 0;
    if (!GetOverlappedResult(m_handle, &m_read.overlapped, &got, FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return;
        m_read.pending = false;
        if (error != ERROR_OPERATION_ABORTED && m_receiving)
            fail(error);
        else
            queueArmReceive();
        return;
    }
    m_read.pending = false;
    if (!m_receiving)
        return;
    if (got > 0) {
        m_received.append(m_readBlock.constData(), qsizetype(got));
        emit readyRead();
    }
    armReceive();
}

qint64 OverlappedComDevice::readData(char* data, qint64 maxSize) {
    const qint64 count = std::min<qint64>(maxSize, m_received.size());
    if (count <= 0)
        return 0;
    const bool wasFull = room() == 0;
    std::memcpy(data, m_received.constData(), size_t(count));
    m_received.remove(0, qsizetype(count));
    if (wasFull)
        queueArmReceive(); // room again: what waits in the driver comes on
    return count;
}

qint64 OverlappedComDevice::bytesAvailable() const {
    return m_received.size() + QIODevice::bytesAvailable();
}

bool OverlappedComDevice::waitForReadyRead(int msecs) {
    if (!isOpen() || m_failed)
        return false;
    const QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(msecs));
    const qsizetype before = m_received.size();
    for (;;) {
        if (m_read.pending) {
            const qint64 left = deadline.remainingTime();
            if (WaitForSingleObject(m_read.overlapped.hEvent, left < 0 ? INFINITE : DWORD(left)) !=
                WAIT_OBJECT_0)
                return false;
            readEnded(); // says readyRead for what came
        } else if (room() > 0 && driverInputQueued() > 0) {
            startRead(DWORD(std::min<qint64>(driverInputQueued(), room())));
            if (!m_read.pending)
                return false;
            continue;
        } else if (!deadline.hasExpired() && m_wait.pending) {
            const qint64 left = deadline.remainingTime();
            if (WaitForSingleObject(m_wait.overlapped.hEvent, left < 0 ? INFINITE : DWORD(left)) !=
                WAIT_OBJECT_0)
                return false;
            waitEnded();
            continue;
        }
        if (m_received.size() > before)
            return true;
        if (deadline.hasExpired() || m_failed || !m_receiving)
            return false;
        if (!m_wait.pending && !m_read.pending) {
            // Nothing armed (a pause between aborted waits): look again shortly.
            Sleep(1);
            armReceive();
        }
    }
}

void OverlappedComDevice::dropInput() {
    m_received.clear();
    if (m_handle != INVALID_HANDLE_VALUE)
        PurgeComm(m_handle, PURGE_RXCLEAR);
    queueArmReceive();
}

void OverlappedComDevice::resume() {
    if (!m_failed)
        return;
    m_failed = false;
    m_abortsInRow = 0;
    queueArmReceive();
}

void OverlappedComDevice::fail(DWORD error) {
    m_failed = true;
    setErrorString(QStringLiteral("Error %1").arg(error));
    emit failed(error);
}

// ---- sending --------------------------------------------------------------------------------

qint64 OverlappedComDevice::writeData(const char* data, qint64 maxSize) {
    if (m_handle == INVALID_HANDLE_VALUE)
        return -1;
    m_queued.append(data, qsizetype(maxSize));
    if (!m_write.pending)
        startWrite();
    return maxSize;
}

void OverlappedComDevice::startWrite() {
    if (m_queued.isEmpty() || m_write.pending)
        return;
    m_writing.swap(m_queued);
    m_queued.clear();
    m_write.pending = true;
    if (!WriteFile(m_handle, m_writing.constData(), DWORD(m_writing.size()), nullptr,
                   &m_write.overlapped)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            m_write.pending = false;
            m_writing.clear();
            // A failed write loses its bytes, as a line does; the read side tells a lost device.
        }
    }
}

void OverlappedComDevice::writeEnded() {
    ResetEvent(m_write.overlapped.hEvent);
    if (!m_write.pending)
        return;
    DWORD written = 0;
    if (!GetOverlappedResult(m_handle, &m_write.overlapped, &written, FALSE) &&
        GetLastError() == ERROR_IO_INCOMPLETE)
        return;
    m_write.pending = false;
    const qint64 count = m_writing.size();
    m_writing.clear();
    if (count > 0)
        emit bytesWritten(count);
    startWrite();
}

qint64 OverlappedComDevice::bytesToWrite() const {
    return m_queued.size() + m_writing.size() + QIODevice::bytesToWrite();
}

bool OverlappedComDevice::waitForBytesWritten(int msecs) {
    if (!m_write.pending)
        return false;
    if (WaitForSingleObject(m_write.overlapped.hEvent, msecs < 0 ? INFINITE : DWORD(msecs)) !=
        WAIT_OBJECT_0)
        return false;
    writeEnded();
    return true;
}

void OverlappedComDevice::dropOutput() {
    m_queued.clear();
    if (m_handle != INVALID_HANDLE_VALUE)
        PurgeComm(m_handle, PURGE_TXABORT | PURGE_TXCLEAR); // the write in flight ends aborted
}
