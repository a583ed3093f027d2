#include "OverlappedComDevice.h"

#include "Win32Calls.h"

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
// Closing waits for each cancelled operation's end in slices of this, at most this many.
constexpr DWORD CancelSliceMs = 10;
constexpr int CancelSlices = 200;
// While a wait is in flight, the driver's count is looked at this often too: a driver that
// misses a received character's event (some virtual COM ports do) must not leave the bytes
// unread until the next one comes.
constexpr int WatchMs = 100;

} // namespace

OverlappedComDevice::OverlappedComDevice(QObject* parent)
    : QIODevice(parent)
    , m_calls(Win32Calls::current())
    , m_retry(new QTimer(this))
    , m_watch(new QTimer(this)) {
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this] { armReceive(); });
    m_watch->setInterval(WatchMs);
    connect(m_watch, &QTimer::timeout, this, [this] { watchWait(); });
    DWORD unused = 0;
    makeEvents(&unused); // one that could not be made is tried again at the open
}

OverlappedComDevice::~OverlappedComDevice() {
    close();
    for (Operation* operation : {&m_wait, &m_read, &m_write}) {
        if (operation->notifier)
            retire(operation->notifier);
        if (operation->memory) {
            m_calls.closeHandle(operation->event());
            delete operation->memory;
        }
    }
}

// A notifier that stops watching is kept for the rest of the run, not deleted: under wine the
// system's wait on its event may still call it after the watch has ended, and a call into a
// deleted notifier ends the program. A few bytes a port.
void OverlappedComDevice::retire(QWinEventNotifier* notifier) {
    notifier->setEnabled(false);
    notifier->disconnect(this);
    notifier->setParent(nullptr);
}

// Each operation ends by setting its own event. Without one, the end of an operation could
// never be told, nor waited for before its memory goes.
bool OverlappedComDevice::makeEvents(DWORD* error) {
    const std::pair<Operation*, void (OverlappedComDevice::*)()> operations[] = {
        {&m_wait, &OverlappedComDevice::waitEnded},
        {&m_read, &OverlappedComDevice::readEnded},
        {&m_write, &OverlappedComDevice::writeEnded},
    };
    for (const auto& [operation, ended] : operations) {
        if (operation->memory)
            continue;
        const HANDLE event = m_calls.createEvent();
        if (!event) {
            *error = GetLastError();
            return false;
        }
        operation->memory = new InFlight;
        operation->memory->overlapped.hEvent = event;
        operation->notifier = new QWinEventNotifier(event, this);
        operation->notifier->setEnabled(false);
        connect(operation->notifier, &QWinEventNotifier::activated, this, ended);
    }
    return true;
}

bool OverlappedComDevice::openHandle(HANDLE handle, DWORD* error) {
    if (isOpen())
        close();
    if (!makeEvents(error))
        return false;
    m_handle = handle;
    m_received.clear();
    m_queued.clear();
    m_write.memory->buffer.clear();
    m_failed = false;
    m_abortsInRow = 0;
    m_failuresInRow = 0;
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
    // An empty mask ends the wait; the purge ends the read and the write and drops what waits.
    m_calls.setCommMask(m_handle, 0);
    m_calls.purgeComm(m_handle, PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR);
    for (Operation* operation : {&m_wait, &m_read, &m_write}) {
        endInFlight(*operation);
        if (operation->memory) {
            operation->notifier->setEnabled(false);
            ResetEvent(operation->event());
        }
    }
    m_calls.closeHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    m_received.clear();
    m_queued.clear();
    if (m_write.memory)
        m_write.memory->buffer.clear();
    QIODevice::close();
}

// An operation in flight writes into its memory until the driver has ended it, however long a
// driver takes over a cancel: only then may it go. One that has not ended long after its
// cancel (wine now and then loses a cancelled wait's end) keeps its memory and its event for
// the rest of the run, and the next open makes new ones: a few bytes, never a write into freed
// memory.
void OverlappedComDevice::endInFlight(Operation& operation) {
    if (!operation.pending)
        return;
    operation.pending = false;
    m_calls.cancelIoEx(m_handle, operation.overlapped());
    for (int slice = 0; slice < CancelSlices; ++slice) {
        if (HasOverlappedIoCompleted(operation.overlapped()))
            return;
        m_calls.waitForEvent(operation.event(), CancelSliceMs);
    }
    if (HasOverlappedIoCompleted(operation.overlapped()))
        return;
    // Kept: the driver may still write into the memory and set the event.
    retire(operation.notifier);
    operation.notifier = nullptr;
    operation.memory = nullptr;
}

// ---- receiving ------------------------------------------------------------------------------

qint64 OverlappedComDevice::room() const {
    return m_readLimit > 0 ? std::max<qint64>(m_readLimit - m_received.size(), 0)
                           : std::numeric_limits<qint32>::max();
}

// What the driver holds. A handle that does not answer holds nothing readable: that is told as
// a failure (an unplugged adapter answers so), never taken for a quiet line.
bool OverlappedComDevice::driverInputQueued(DWORD* waiting) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!m_calls.clearCommError(m_handle, &errors, &status)) {
        *waiting = 0;
        fail(GetLastError());
        return false;
    }
    *waiting = status.cbInQue;
    return true;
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
    DWORD waiting = 0;
    if (!driverInputQueued(&waiting))
        return;
    if (waiting > 0) {
        startRead(DWORD(std::min<qint64>(waiting, room())));
        return;
    }
    m_wait.memory->events = 0;
    m_wait.pending = true;
    if (!m_calls.waitCommEvent(m_handle, &m_wait.memory->events, m_wait.overlapped())) {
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
    ResetEvent(m_wait.event());
    if (!m_wait.pending)
        return;
    DWORD unused = 0;
    DWORD error = ERROR_SUCCESS;
    if (!m_calls.getOverlappedResult(m_handle, m_wait.overlapped(), &unused, FALSE)) {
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
    DWORD waiting = 0;
    if (!driverInputQueued(&waiting))
        return;
    if (waiting > 0) {
        m_abortsInRow = 0;
        if (room() > 0)
            startRead(DWORD(std::min<qint64>(waiting, room())));
        return;
    }
    if (error == ERROR_OPERATION_ABORTED || (m_wait.memory->events & EV_RXCHAR) == 0) {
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
    DWORD waiting = 0;
    if (driverInputQueued(&waiting) && waiting > 0)
        startRead(DWORD(std::min<qint64>(waiting, room())));
}

bool OverlappedComDevice::startRead(DWORD count) {
    if (count == 0 || m_read.pending)
        return false; // one read at a time: its end arms what comes next
    m_read.memory->buffer.resize(qsizetype(count));
    m_read.pending = true;
    if (!m_calls.readFile(m_handle, m_read.memory->buffer.data(), count, nullptr,
                          m_read.overlapped())) {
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
    ResetEvent(m_read.event());
    if (!m_read.pending)
        return;
    DWORD got = 0;
    if (!m_calls.getOverlappedResult(m_handle, m_read.overlapped(), &got, FALSE)) {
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
        m_failuresInRow = 0;
        m_received.append(m_read.memory->buffer.constData(), qsizetype(got));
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
            if (WaitForSingleObject(m_read.event(), left < 0 ? INFINITE : DWORD(left)) !=
                WAIT_OBJECT_0)
                return false;
            readEnded(); // says readyRead for what came
        } else if (DWORD waiting = 0; room() > 0 && driverInputQueued(&waiting) && waiting > 0) {
            startRead(DWORD(std::min<qint64>(waiting, room())));
            if (!m_read.pending)
                return false;
            continue;
        } else if (!deadline.hasExpired() && m_wait.pending) {
            const qint64 left = deadline.remainingTime();
            if (WaitForSingleObject(m_wait.event(), left < 0 ? INFINITE : DWORD(left)) !=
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
        m_calls.purgeComm(m_handle, PURGE_RXCLEAR);
    queueArmReceive();
}

void OverlappedComDevice::resume() {
    if (!m_failed)
        return;
    m_failed = false;
    m_abortsInRow = 0;
    if (m_failuresInRow > 1)
        m_retry->start(LongestRetryPauseMs);
    else
        queueArmReceive();
}

void OverlappedComDevice::fail(DWORD error) {
    if (m_failed)
        return; // told once until resumed
    m_failed = true;
    ++m_failuresInRow;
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
    m_write.memory->buffer.swap(m_queued);
    m_queued.clear();
    m_write.pending = true;
    if (!m_calls.writeFile(m_handle, m_write.memory->buffer.constData(),
                           DWORD(m_write.memory->buffer.size()), nullptr, m_write.overlapped())) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            // Refused at once: the bytes never reached the driver.
            m_write.pending = false;
            m_write.memory->buffer.clear();
            if (error != ERROR_OPERATION_ABORTED)
                fail(error);
        }
    }
}

void OverlappedComDevice::writeEnded() {
    ResetEvent(m_write.event());
    if (!m_write.pending)
        return;
    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    if (!m_calls.getOverlappedResult(m_handle, m_write.overlapped(), &written, FALSE)) {
        error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return;
    }
    m_write.pending = false;
    const qint64 taken = std::min<qint64>(written, m_write.memory->buffer.size());
    if (error == ERROR_SUCCESS && taken < m_write.memory->buffer.size()) {
        // Ended early without an error (a driver's own write time-out): the rest goes next,
        // ahead of what was queued since.
        m_queued.prepend(m_write.memory->buffer.constData() + taken,
                         m_write.memory->buffer.size() - taken);
    }
    // Aborted (a purge, the close): what the driver had not taken was dropped on purpose.
    m_write.memory->buffer.clear();
    if (taken > 0)
        emit bytesWritten(taken);
    if (error != ERROR_SUCCESS && error != ERROR_OPERATION_ABORTED)
        fail(error);
    startWrite();
}

qint64 OverlappedComDevice::bytesToWrite() const {
    return m_queued.size() + (m_write.memory ? m_write.memory->buffer.size() : 0) +
           QIODevice::bytesToWrite();
}

bool OverlappedComDevice::waitForBytesWritten(int msecs) {
    if (!m_write.pending)
        return false;
    if (WaitForSingleObject(m_write.event(), msecs < 0 ? INFINITE : DWORD(msecs)) != WAIT_OBJECT_0)
        return false;
    writeEnded();
    return true;
}

void OverlappedComDevice::dropOutput() {
    m_queued.clear();
    if (m_handle != INVALID_HANDLE_VALUE)
        m_calls.purgeComm(m_handle,
                          PURGE_TXABORT | PURGE_TXCLEAR); // the write in flight ends aborted
}
