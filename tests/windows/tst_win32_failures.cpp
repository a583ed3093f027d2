// What the COM port's overlapped I/O and the script's reading do when a Win32 call fails as a
// real driver or pipe may make it fail, and wine never does: each failure injected through a
// fake of the few calls they make (Win32Calls), the port's handle a made-up value that only the
// fake knows. The events are the system's, so the event loop sees each end as it would.
#include "InputFile.h"
#include "OverlappedComDevice.h"
#include "Win32Calls.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <windows.h>

#include <map>
#include <vector>

namespace {

const HANDLE FakePort = reinterpret_cast<HANDLE>(qintptr(0x5A17));

// How the fake answers an overlapped call.
enum class Start { InFlight, RefusedAtOnce };

class FakeCalls : public Win32Calls {
public:
    // An operation the device started and the fake has not ended yet.
    struct InFlight {
        char* buffer = nullptr;
        DWORD count = 0;
        bool cancelled = false;
    };

    // ---- what a row sets ----
    int eventsToRefuse = 0;        // createEvent fails this many times first
    DWORD clearCommErrorFails = 0; // its error, 0: answers
    DWORD inQueue = 0;             // what the driver holds
    Start waitStart = Start::InFlight;
    DWORD waitError = ERROR_INVALID_PARAMETER; // for RefusedAtOnce
    Start writeStart = Start::InFlight;
    DWORD writeError = ERROR_GEN_FAILURE; // for RefusedAtOnce
    char neverEnds = 0; // 'e', 'r' or 'w': that operation does not end after its cancel

    // ---- what the device did ----
    QStringList calls; // in order, for the close
    std::map<OVERLAPPED*, InFlight> inFlight;
    std::vector<QByteArray> writes;
    std::vector<qint64> waitTimes; // ms since `clock` started, at each WaitCommEvent
    QElapsedTimer clock;
    bool closedWithOperationsInFlight = false;
    bool waitedForAnOperationNotCancelled = false;

    FakeCalls() { clock.start(); }

    // Ends an operation as the driver would: its result, then its event.
    void end(OVERLAPPED* o, DWORD error, DWORD count) {
        o->Internal = error == ERROR_SUCCESS ? 0 : ULONG_PTR(0xC0000000u | error);
        o->InternalHigh = count;
        m_results[o] = {error, count};
        inFlight.erase(o);
        SetEvent(o->hEvent);
    }
    OVERLAPPED* writeInFlight() const {
        for (const auto& [o, op] : inFlight)
            if (m_kinds.at(o) == 'w')
                return o;
        return nullptr;
    }
    OVERLAPPED* waitInFlight() const {
        for (const auto& [o, op] : inFlight)
            if (m_kinds.at(o) == 'e')
                return o;
        return nullptr;
    }

    HANDLE createEvent() override {
        if (eventsToRefuse > 0) {
            --eventsToRefuse;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        return Win32Calls::createEvent();
    }
    BOOL closeHandle(HANDLE handle) override {
        if (handle != FakePort)
            return Win32Calls::closeHandle(handle);
        calls << QStringLiteral("close port");
        closedWithOperationsInFlight = !inFlight.empty();
        return TRUE;
    }
    BOOL waitCommEvent(HANDLE, DWORD* events, OVERLAPPED* o) override {
        waitTimes.push_back(clock.elapsed());
        if (waitStart == Start::RefusedAtOnce) {
            SetLastError(waitError);
            return FALSE;
        }
        m_events = events;
        return startInFlight(o, 'e', nullptr, 0);
    }
    BOOL readFile(HANDLE, void* buffer, DWORD count, DWORD*, OVERLAPPED* o) override {
        return startInFlight(o, 'r', static_cast<char*>(buffer), count);
    }
    BOOL writeFile(HANDLE, const void* data, DWORD count, DWORD*, OVERLAPPED* o) override {
        writes.emplace_back(static_cast<const char*>(data), qsizetype(count));
        if (writeStart == Start::RefusedAtOnce) {
            SetLastError(writeError);
            return FALSE;
        }
        return startInFlight(o, 'w', nullptr, count);
    }
    BOOL getOverlappedResult(HANDLE, OVERLAPPED* o, DWORD* count, BOOL wait) override {
        if (inFlight.count(o)) {
            if (!wait) {
                SetLastError(ERROR_IO_INCOMPLETE);
                return FALSE;
            }
            // A driver ends a cancelled operation aborted; one never cancelled could last for
            // ever, and a wait for it would hang the close.
            calls << QStringLiteral("wait for %1").arg(QChar(m_kinds.at(o)));
            if (!inFlight.at(o).cancelled)
                waitedForAnOperationNotCancelled = true;
            end(o, ERROR_OPERATION_ABORTED, 0);
        }
        const auto [error, got] = m_results.at(o);
        *count = got;
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return FALSE;
        }
        return TRUE;
    }
    DWORD waitForEvent(HANDLE event, DWORD) override {
        for (auto& [o, op] : inFlight) {
            if (o->hEvent != event)
                continue;
            const char kind = m_kinds.at(o);
            const QString said = QStringLiteral("wait for %1").arg(QChar(kind));
            if (!calls.contains(said))
                calls << said;
            if (!op.cancelled)
                waitedForAnOperationNotCancelled = true;
            if (kind == neverEnds)
                return WAIT_TIMEOUT;
            end(o, ERROR_OPERATION_ABORTED, 0); // a driver ends a cancelled operation aborted
            return WAIT_OBJECT_0;
        }
        return WaitForSingleObject(event, 0);
    }
    char kindOf(OVERLAPPED* o) const { return m_kinds.at(o); }
    BOOL cancelIoEx(HANDLE, OVERLAPPED* o) override {
        if (o && inFlight.count(o)) {
            calls << QStringLiteral("cancel %1").arg(QChar(m_kinds.at(o)));
            inFlight.at(o).cancelled = true;
        }
        return TRUE;
    }
    BOOL clearCommError(HANDLE, DWORD* errors, COMSTAT* status) override {
        if (clearCommErrorFails) {
            SetLastError(clearCommErrorFails);
            return FALSE;
        }
        *errors = 0;
        *status = COMSTAT{};
        status->cbInQue = inQueue;
        return TRUE;
    }
    // The purge and the empty mask of a close end nothing here: the driver is a slow one, and
    // only the cancel and the wait for each end keep the buffers safe.
    BOOL setCommMask(HANDLE, DWORD) override { return TRUE; }
    BOOL purgeComm(HANDLE, DWORD) override { return TRUE; }

private:
    BOOL startInFlight(OVERLAPPED* o, char kind, char* buffer, DWORD count) {
        ResetEvent(o->hEvent);
        o->Internal = ULONG_PTR(0x103); // STATUS_PENDING
        m_kinds[o] = kind;
        inFlight[o] = InFlight{buffer, count, false};
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    std::map<OVERLAPPED*, char> m_kinds;
    std::map<OVERLAPPED*, std::pair<DWORD, DWORD>> m_results;
    DWORD* m_events = nullptr;
};

// A device on the fake's port, open and receiving.
struct OpenDevice {
    explicit OpenDevice(FakeCalls& fake)
        : replacement(fake) {}
    Win32Calls::Replacement replacement;
    OverlappedComDevice device;
    bool open() {
        DWORD error = 0;
        return device.openHandle(FakePort, &error);
    }
};

} // namespace

class Win32FailuresTest : public QObject {
    Q_OBJECT
private slots:
    void closeWaitsForTheEndOfEveryOperation_data();
    void closeWaitsForTheEndOfEveryOperation();
    void aWriteCountsWhatTheDriverTook_data();
    void aWriteCountsWhatTheDriverTook();
    void aDriverThatDoesNotAnswerIsAFailure();
    void noEventForTheOperationsRefusesTheOpen_data();
    void noEventForTheOperationsRefusesTheOpen();
    void aWaitThatFailsAgainAndAgainIsRetriedAfterAPause();
    void scriptReads_data();
    void scriptReads();
};

void Win32FailuresTest::closeWaitsForTheEndOfEveryOperation_data() {
    QTest::addColumn<bool>("reading");
    QTest::addColumn<bool>("writing");
    QTest::addColumn<char>("neverEnds");
    QTest::newRow("a wait") << false << false << char(0);
    QTest::newRow("a wait and a read") << true << false << char(0);
    QTest::newRow("a wait and a write") << false << true << char(0);
    QTest::newRow("a wait, a read and a write") << true << true << char(0);
    QTest::newRow("a read the driver never ends after its cancel") << true << false << 'r';
    QTest::newRow("a wait the driver never ends after its cancel") << false << false << 'e';
}

// Each operation in flight is cancelled and its end waited for, then the handle closes; the
// memory it writes into is freed only after that, and never when it does not end.
void Win32FailuresTest::closeWaitsForTheEndOfEveryOperation() {
    QFETCH(bool, reading);
    QFETCH(bool, writing);
    QFETCH(char, neverEnds);
    FakeCalls fake;
    fake.neverEnds = neverEnds;
    OpenDevice open(fake);
    QVERIFY(open.open());
    QVERIFY(fake.waitInFlight());
    if (reading) {
        fake.inQueue = 3; // the 100 ms look finds bytes beside the wait in flight
        QTRY_COMPARE(fake.inFlight.size(), std::size_t(2));
    }
    if (writing)
        QCOMPARE(open.device.write("\x80\0\0\0\0\x80", 6), qint64(6));
    const std::size_t operations = fake.inFlight.size();
    QCOMPARE(operations, std::size_t(1 + reading + writing));

    OVERLAPPED* stuck = nullptr;
    for (const auto& [o, op] : fake.inFlight)
        stuck = fake.kindOf(o) == neverEnds ? o : stuck;
    open.device.close();
    if (stuck) {
        // Closed all the same; the driver ends it later, writing into memory the device kept,
        // and the next open works with memory of its own.
        QVERIFY(fake.closedWithOperationsInFlight);
        QCOMPARE(fake.calls.last(), QStringLiteral("close port"));
        fake.end(stuck, ERROR_OPERATION_ABORTED, 0);
        QCoreApplication::processEvents();
        fake.inQueue = 0;
        QVERIFY(open.open());
        fake.inQueue = reading ? 3 : 0;
        QTRY_COMPARE(fake.inFlight.size(), std::size_t(1 + reading));
        QVERIFY(!fake.inFlight.count(stuck));
        open.device.close();
        return;
    }
    QVERIFY2(!fake.closedWithOperationsInFlight, qPrintable(fake.calls.join(u',')));
    QVERIFY2(!fake.waitedForAnOperationNotCancelled, qPrintable(fake.calls.join(u',')));
    QCOMPARE(fake.calls.size(), int(2 * operations + 1));
    for (const QChar kind : {u'e', u'r', u'w'}) {
        const int cancel = fake.calls.indexOf(QStringLiteral("cancel %1").arg(kind));
        const int wait = fake.calls.indexOf(QStringLiteral("wait for %1").arg(kind));
        QCOMPARE(cancel < 0, wait < 0);
        QVERIFY2(cancel <= wait, qPrintable(fake.calls.join(u',')));
    }
    QCOMPARE(fake.calls.last(), QStringLiteral("close port"));
}

void Win32FailuresTest::aWriteCountsWhatTheDriverTook_data() {
    QTest::addColumn<bool>("refusedAtOnce");
    QTest::addColumn<uint>("error"); // how the write ended
    QTest::addColumn<uint>("taken");
    QTest::addColumn<qint64>("written");  // bytesWritten, in all
    QTest::addColumn<uint>("failure");    // told, 0: none
    QTest::addColumn<QByteArray>("next"); // the next write, empty: none
    const QByteArray frame("\x80\x16\xE8\x03\x00\x01", 6);
    QTest::newRow("taken whole") << false << uint(ERROR_SUCCESS) << 6u << qint64(6) << 0u
                                 << QByteArray();
    QTest::newRow("taken in part, no error: the rest goes next")
        << false << uint(ERROR_SUCCESS) << 2u << qint64(2) << 0u << frame.mid(2);
    QTest::newRow("aborted by a purge after 3: the rest dropped, no failure")
        << false << uint(ERROR_OPERATION_ABORTED) << 3u << qint64(3) << 0u << QByteArray();
    QTest::newRow("failed: the adapter went") << false << uint(ERROR_GEN_FAILURE) << 0u << qint64(0)
                                              << uint(ERROR_GEN_FAILURE) << QByteArray();
    QTest::newRow("failed after 4 were taken")
        << false << uint(ERROR_BAD_COMMAND) << 4u << qint64(4) << uint(ERROR_BAD_COMMAND)
        << QByteArray();
    QTest::newRow("refused at once") << true << uint(ERROR_GEN_FAILURE) << 0u << qint64(0)
                                     << uint(ERROR_GEN_FAILURE) << QByteArray();
}

void Win32FailuresTest::aWriteCountsWhatTheDriverTook() {
    QFETCH(bool, refusedAtOnce);
    QFETCH(uint, error);
    QFETCH(uint, taken);
    QFETCH(qint64, written);
    QFETCH(uint, failure);
    QFETCH(QByteArray, next);
    FakeCalls fake;
    fake.writeStart = refusedAtOnce ? Start::RefusedAtOnce : Start::InFlight;
    fake.writeError = error;
    OpenDevice open(fake);
    QVERIFY(open.open());
    QSignalSpy wrote(&open.device, &QIODevice::bytesWritten);
    QSignalSpy failed(&open.device, &OverlappedComDevice::failed);

    const QByteArray frame("\x80\x16\xE8\x03\x00\x01", 6);
    QCOMPARE(open.device.write(frame), qint64(6));
    QCOMPARE(fake.writes.size(), std::size_t(1));
    if (!refusedAtOnce) {
        fake.end(fake.writeInFlight(), error, taken);
        QTRY_VERIFY(!wrote.isEmpty() || !failed.isEmpty()); // every row ends one way or both
    }
    qint64 total = 0;
    for (const QList<QVariant>& signal : std::as_const(wrote))
        total += signal.at(0).toLongLong();
    QCOMPARE(total, written);
    QCOMPARE(failed.isEmpty() ? 0u : uint(failed.first().at(0).toULongLong()), failure);
    QCOMPARE(fake.writes.size(), std::size_t(next.isEmpty() ? 1 : 2));
    if (!next.isEmpty())
        QCOMPARE(fake.writes.back(), next);
    QCOMPARE(open.device.bytesToWrite(), qint64(next.size()));
}

// A ClearCommError that fails says nothing about what waits: the device tells the failure (an
// unplugged adapter answers so) and starts no wait and no read on the handle.
void Win32FailuresTest::aDriverThatDoesNotAnswerIsAFailure() {
    FakeCalls fake;
    fake.clearCommErrorFails = ERROR_BAD_COMMAND;
    OpenDevice open(fake);
    QSignalSpy failed(&open.device, &OverlappedComDevice::failed);
    QVERIFY(open.open());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(uint(failed.first().at(0).toULongLong()), uint(ERROR_BAD_COMMAND));
    QVERIFY(fake.inFlight.empty());
    QVERIFY(fake.waitTimes.empty());

    // Once it answers again (the port resumes), receiving goes on.
    fake.clearCommErrorFails = 0;
    open.device.resume();
    QTRY_VERIFY(fake.waitInFlight());
    // And it fails again when a wait ends and the driver does not answer.
    fake.clearCommErrorFails = ERROR_GEN_FAILURE;
    fake.end(fake.waitInFlight(), ERROR_SUCCESS, 0);
    QTRY_COMPARE(failed.size(), 2);
    QCOMPARE(uint(failed.last().at(0).toULongLong()), uint(ERROR_GEN_FAILURE));
}

void Win32FailuresTest::noEventForTheOperationsRefusesTheOpen_data() {
    QTest::addColumn<int>("refused");
    QTest::addColumn<bool>("opens");
    QTest::newRow("every event refused") << 1000 << false;
    QTest::newRow("refused when the device was made, made at the open") << 1 << true;
}

void Win32FailuresTest::noEventForTheOperationsRefusesTheOpen() {
    QFETCH(int, refused);
    QFETCH(bool, opens);
    FakeCalls fake;
    fake.eventsToRefuse = refused;
    OpenDevice open(fake);
    DWORD error = 0;
    QCOMPARE(open.device.openHandle(FakePort, &error), opens);
    QCOMPARE(open.device.isOpen(), opens);
    if (!opens) {
        QCOMPARE(uint(error), uint(ERROR_NOT_ENOUGH_MEMORY));
        QVERIFY(fake.waitTimes.empty()); // no operation without its event
    } else {
        QVERIFY(fake.waitInFlight());
    }
}

// A wait refused at once while the handle still answers: the port resumes after each failure
// (the device is not gone), and from the second failure in a row on, only after a pause.
void Win32FailuresTest::aWaitThatFailsAgainAndAgainIsRetriedAfterAPause() {
    FakeCalls fake;
    fake.waitStart = Start::RefusedAtOnce;
    OpenDevice open(fake);
    QObject::connect(&open.device, &OverlappedComDevice::failed, &open.device, [&] {
        QMetaObject::invokeMethod(
            &open.device, [&] { open.device.resume(); }, Qt::QueuedConnection);
    });
    QVERIFY(open.open());
    QTRY_VERIFY_WITH_TIMEOUT(fake.waitTimes.size() >= 6, 10000);
    for (std::size_t i = 2; i < fake.waitTimes.size(); ++i) {
        const qint64 gap = fake.waitTimes[i] - fake.waitTimes[i - 1];
        QVERIFY2(
            gap >= 10,
            qPrintable(QStringLiteral("wait %1 came %2 ms after the one before").arg(i).arg(gap)));
    }
}

namespace {

// Standard input as a pipe or a console, each read answered from a list.
class FakeInput : public Win32Calls {
public:
    struct Read {
        DWORD error; // the call fails with it; ERROR_SUCCESS: it succeeds
        QByteArray bytes;
        DWORD lastError = ERROR_SUCCESS; // left behind by a read that succeeds
    };
    DWORD type = FILE_TYPE_PIPE;
    bool console = false;
    DWORD peekError = ERROR_SUCCESS;
    std::vector<Read> reads;
    int sleeps = 0;

    DWORD getFileType(HANDLE) override { return type; }
    BOOL getConsoleMode(HANDLE, DWORD* mode) override {
        *mode = ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
        if (!console)
            SetLastError(ERROR_INVALID_HANDLE);
        return console;
    }
    BOOL peekNamedPipe(HANDLE, DWORD* available) override {
        if (peekError || reads.empty()) {
            SetLastError(peekError ? peekError : DWORD(ERROR_BROKEN_PIPE));
            return FALSE;
        }
        *available = reads.empty() ? 0 : DWORD(reads.front().bytes.size());
        return TRUE;
    }
    BOOL readFile(HANDLE, void* buffer, DWORD count, DWORD* read, OVERLAPPED*) override {
        if (reads.empty()) {
            SetLastError(ERROR_BROKEN_PIPE);
            return FALSE;
        }
        const Read r = reads.front();
        reads.erase(reads.begin());
        if (r.error) {
            SetLastError(r.error);
            return FALSE;
        }
        *read = DWORD(qMin<qsizetype>(count, r.bytes.size()));
        memcpy(buffer, r.bytes.constData(), *read);
        SetLastError(r.lastError);
        return TRUE;
    }
    void sleep(DWORD) override { ++sleeps; }
};

} // namespace

void Win32FailuresTest::scriptReads_data() {
    QTest::addColumn<uint>("type");
    QTest::addColumn<bool>("console");
    QTest::addColumn<uint>("peekError");
    QTest::addColumn<QList<QByteArray>>("reads"); // "!N": fails with N; "0:N": 0 bytes, error N
    QTest::addColumn<QByteArray>("text");         // what reads until the end give
    QTest::addColumn<int>("ending");              // the last result
    using R = InputFile::Result;
    QTest::newRow("pipe: data, then its writer closes")
        << uint(FILE_TYPE_PIPE) << false << 0u << QList<QByteArray>{"send\n"}
        << QByteArray("send\n") << int(R::End);
    QTest::newRow("pipe whose peek fails: read plainly")
        << uint(FILE_TYPE_PIPE) << false << uint(ERROR_INVALID_FUNCTION)
        << QList<QByteArray>{"send\n", "sleep 5\n", "!109"} << QByteArray("send\nsleep 5\n")
        << int(R::End);
    QTest::newRow("pipe whose peek fails, then its read fails")
        << uint(FILE_TYPE_PIPE) << false << uint(ERROR_INVALID_FUNCTION) << QList<QByteArray>{"!31"}
        << QByteArray() << int(R::Failed);
    QTest::newRow("console: Ctrl+C ends a read with nothing, the script goes on")
        << uint(FILE_TYPE_CHAR) << true << 0u << QList<QByteArray>{"0:995", "send\n", "0:0"}
        << QByteArray("send\n") << int(R::End);
    QTest::newRow("console: Ctrl+Z at a line's start ends it")
        << uint(FILE_TYPE_CHAR) << true << 0u << QList<QByteArray>{"send\n", "0:0"}
        << QByteArray("send\n") << int(R::End);
    QTest::newRow("NUL: nothing, at once")
        << uint(FILE_TYPE_CHAR) << false << 0u << QList<QByteArray>{"0:0"} << QByteArray()
        << int(R::End);
}

void Win32FailuresTest::scriptReads() {
    QFETCH(uint, type);
    QFETCH(bool, console);
    QFETCH(uint, peekError);
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QByteArray, text);
    QFETCH(int, ending);
    FakeInput fake;
    fake.type = type;
    fake.console = console;
    fake.peekError = peekError;
    for (const QByteArray& r : reads) {
        if (r.startsWith('!'))
            fake.reads.push_back({DWORD(r.mid(1).toUInt()), {}});
        else if (r.startsWith("0:"))
            fake.reads.push_back({ERROR_SUCCESS, {}, DWORD(r.mid(2).toUInt())});
        else
            fake.reads.push_back({ERROR_SUCCESS, r});
    }
    const Win32Calls::Replacement replacement(fake);
    QString error;
    const std::unique_ptr<InputFile> input = InputFile::open(QStringLiteral("-"), &error);
    QVERIFY(input);
    QByteArray got;
    InputFile::Result result = InputFile::Result::Data;
    for (int i = 0; i < 20 && result == InputFile::Result::Data; ++i) {
        char buffer[64];
        std::size_t count = 0;
        result = input->read(buffer, sizeof buffer, &count, &error);
        got.append(buffer, qsizetype(count));
    }
    QCOMPARE(got, text);
    QCOMPARE(int(result), ending);
    if (result == InputFile::Result::Failed)
        QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(Win32FailuresTest)
#include "tst_win32_failures.moc"
