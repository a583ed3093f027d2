// The byte operations the window uses: bounded output that never tears a frame, and
// notifications of received bytes (grouping, leftovers, no re-entry, no loss).
#include "PortOnPty.h"
#include "SerialExceptions.h"
#include "TestBytes.h"
#include "TestPorts.h"

#include <QtTest>

#include <atomic>
#include <poll.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

constexpr int FrameSize = 6;

} // namespace

class BytesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data() { addReceiveWays(); }
    void notOpen_data();
    void notOpen();
    void receiveWithNothingUnread();
    void fullOutputNeverTearsAFrame();
    void leftoversAreCountedAgain_data();
    void leftoversAreCountedAgain();
    void noNoticeWhileHandlerRunsNestedLoop();
    void roomFreedDuringNestedLoopWaitsForHandler();
    void countIsCappedAtReceiveBuffer();
    void floodArrivesWholeAndInOrder();
    void groupsStayApartWhileTheLoopIsBusy();
    void aGroupAfterAFloodComesByItself();
};

void BytesTest::notOpen_data() {
    QTest::addColumn<bool>("wasOpen");
    QTest::newRow("never opened") << false;
    QTest::newRow("closed again") << true;
}

void BytesTest::notOpen() {
    QFETCH(bool, wasOpen);
    PortOnPty on(receiveWayOfRow());
    QVERIFY(on.peer.isOpen());
    TSerialPort& port = *on.port;
    if (wasOpen) {
        QVERIFY(on.open());
        port.SendByte(1);
        QVERIFY(on.peer.write("abc"));
        QTRY_VERIFY(port.OutFree() == port.OutSize());
        port.setOpen(false);
    }
    QVERIFY_THROWS_EXCEPTION(ECommNotOpen, port.SendByte(0x42));
    QVERIFY_THROWS_EXCEPTION(ECommNotOpen, port.ReceiveByte());
    std::uint8_t group[3] = {};
    QVERIFY_THROWS_EXCEPTION(ECommNotOpen, port.ReceiveBytes(group, sizeof group));
    QCOMPARE(port.OutFree(), 0);
    QCOMPARE(port.state(), TSerialPort::State::NotOpen);
}

void BytesTest::receiveWithNothingUnread() {
    PortOnPty on(receiveWayOfRow());
    QVERIFY(on.peer.write("before the open")); // must not show up later
    QVERIFY(on.open());
    try {
        on.port->ReceiveByte();
        QFAIL("a byte came from nowhere");
    } catch (const EBufferIsEmpty& e) {
        QCOMPARE(QString::fromStdString(e.message()), QStringLiteral("Buffer is empty"));
    }

    on.onReceived([](PortOnPty&, quint16) {}); // reads nothing
    QVERIFY(on.peer.write("xy"));
    QTRY_COMPARE(on.counts.value(0), 2);
    QCOMPARE(on.port->ReceiveByte(), std::uint8_t('x'));

    // A group read whole fails where byte by byte would: at the first byte not there, the
    // bytes before it read and consumed.
    QVERIFY(on.peer.write("zw"));
    QTRY_COMPARE(on.counts.value(1), 3);
    std::uint8_t group[5] = {};
    QVERIFY_THROWS_EXCEPTION(EBufferIsEmpty, on.port->ReceiveBytes(group, sizeof group));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(group), 3), QByteArray("yzw"));
    QVERIFY_THROWS_EXCEPTION(EBufferIsEmpty, on.port->ReceiveByte());
}

void BytesTest::fullOutputNeverTearsAFrame() {
    PortOnPty on(receiveWayOfRow()); // the peer reads nothing until the end: the line is stalled
    QVERIFY(on.open());
    PtyPeer& peer = on.peer;
    TSerialPort* const port = on.port.get();
    QCOMPARE(port->OutFree(), port->OutSize());

    QByteArray expected;
    std::uint8_t next = 0;
    // The window's rule: a frame goes only when all of it fits.
    for (int frames = 0; frames < 100000 && port->OutFree() >= FrameSize; ++frames) {
        for (int i = 0; i < FrameSize; ++i) {
            port->SendByte(next);
            expected.append(char(next++));
        }
        QCoreApplication::processEvents(); // lets the kernel's buffer fill too
    }
    QVERIFY2(port->OutFree() < FrameSize, "the output never filled up");

    const int free = port->OutFree();
    for (int i = 0; i < free; ++i) {
        port->SendByte(next);
        expected.append(char(next++));
    }
    QCOMPARE(port->OutFree(), 0);
    try {
        port->SendByte(0xee);
        QFAIL("a byte was queued beyond the output buffer");
    } catch (const EOutputBufferTooSmall& e) {
        QCOMPARE(QString::fromStdString(e.message()),
                 QStringLiteral("Output buffer too small for block"));
    }

    // What waits for the line is told, for a drain to wait on.
    QVERIFY2(port->OutputPending() >= port->OutSize(),
             qPrintable(QString::number(port->OutputPending())));
    QCOMPARE(port->LineRate(), 9600);

    const QByteArray got = peer.read(expected.size(), 3000);
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    QTRY_COMPARE(port->OutFree(), port->OutSize());
    QTRY_COMPARE(port->OutputPending(), 0);
    // The refused byte did not go later either: the next byte sent is the next to come.
    port->SendByte(0x5a);
    QCOMPARE(peer.read(1, 3000), QByteArray("\x5a"));
    port->setOpen(false);
    QCOMPARE(port->LineRate(), 0);
}

void BytesTest::leftoversAreCountedAgain_data() {
    QTest::addColumn<int>("readPerNotice");
    QTest::newRow("handler reads all") << -1;
    QTest::newRow("handler reads one") << 1;
    QTest::newRow("handler reads none") << 0;
}

void BytesTest::leftoversAreCountedAgain() {
    QFETCH(int, readPerNotice);
    PortOnPty seen(receiveWayOfRow());
    QVERIFY(seen.open());
    int lastReads = 0;
    seen.onReceived([&](PortOnPty& on, quint16 count) {
        lastReads = readPerNotice < 0 ? count : std::min<int>(readPerNotice, count);
        on.read(lastReads);
    });

    // No new bytes, no new notice, however many are left unread: each burst brings exactly one
    // notice, counting the leftovers with the new bytes. A notice for the leftovers alone would
    // come before the next burst's (counted once too often here) or in its place (its count
    // short by the burst); the last burst shows it for the one before.
    int unread = 0;
    int notices = 0;
    const QByteArray bursts[] = {"frame1", "ab", "0123456789", "z"};
    for (const QByteArray& burst : bursts) {
        QCOMPARE(seen.counts.size(), notices);
        QVERIFY(seen.peer.write(burst));
        QTRY_COMPARE(seen.counts.size(), notices + 1);
        ++notices;
        QCOMPARE(seen.counts.last(), unread + burst.size()); // leftovers plus the new bytes
        unread = seen.counts.last() - lastReads;
    }
    QByteArray all;
    for (const QByteArray& burst : bursts)
        all += burst;
    QCOMPARE(seen.received, all.left(seen.received.size()));
}

void BytesTest::noNoticeWhileHandlerRunsNestedLoop() {
    PortOnPty seen(receiveWayOfRow());
    QVERIFY(seen.open());
    seen.onReceived([](PortOnPty& on, quint16 count) {
        if (on.counts.size() == 1) {
            on.port->ReceiveByte(); // reads one, then shows a "message box" while more bytes come
            on.peer.write("later");
            QEventLoop modal;
            QTimer::singleShot(100, &modal, &QEventLoop::quit);
            modal.exec();
        } else {
            on.read(count);
        }
    });

    QVERIFY(seen.peer.write("first"));
    // The bytes that came during the box are noticed afterwards without further traffic.
    QTRY_COMPARE(seen.counts.size(), 2);
    QCOMPARE(seen.deepest, 1);
    QCOMPARE(seen.counts, (QList<int>{5, 4 + 5}));
    QCOMPARE(seen.received, QByteArray("irstlater"));
}

void BytesTest::roomFreedDuringNestedLoopWaitsForHandler() {
    PortOnPty seen(receiveWayOfRow());
    QVERIFY(seen.open());
    seen.onReceived([](PortOnPty& on, quint16 count) {
        if (count == TSerialPort::ReceiveBufferSize && on.received.isEmpty()) {
            // The buffer is full; reading one byte makes room while a box is up.
            on.read(1);
            QEventLoop modal;
            QTimer::singleShot(100, &modal, &QEventLoop::quit);
            modal.exec();
        } else if (count == TSerialPort::ReceiveBufferSize || !on.received.isEmpty()) {
            on.read(count);
        }
    });

    const QByteArray sent = pseudoRandomBytes(TSerialPort::ReceiveBufferSize + 100, 3);
    QVERIFY(seen.peer.write(sent));
    QTRY_COMPARE(seen.received.size(), sent.size());
    QCOMPARE(seen.deepest, 1);
    QVERIFY(seen.received == sent);
}

void BytesTest::countIsCappedAtReceiveBuffer() {
    PortOnPty seen(receiveWayOfRow());
    QVERIFY(seen.open());
    seen.onReceived([](PortOnPty& on, quint16 count) {
        // A slow handler: lets bytes pile up until the receive buffer is full.
        if (count == TSerialPort::ReceiveBufferSize ||
            on.received.size() >= TSerialPort::ReceiveBufferSize)
            on.read(count);
    });

    const QByteArray sent = pseudoRandomBytes(3 * TSerialPort::ReceiveBufferSize + 100, 7);
    QVERIFY(seen.peer.write(sent));
    QTRY_COMPARE_WITH_TIMEOUT(seen.received.size(), sent.size(), 5000);
    QVERIFY(seen.received == sent);
    QVERIFY(seen.counts.contains(TSerialPort::ReceiveBufferSize));
    QVERIFY(*std::max_element(seen.counts.begin(), seen.counts.end()) <=
            TSerialPort::ReceiveBufferSize);
}

void BytesTest::floodArrivesWholeAndInOrder() {
    PortOnPty on(receiveWayOfRow(), 115200);
    QVERIFY(on.open());
    PtyPeer& peer = on.peer;
    const QByteArray& received = on.received;
    on.received.reserve(8 << 20);
    on.onReceived();

    const QByteArray sent = pseudoRandomBytes(6 << 20, 42);
    std::atomic<bool> writerFailed{false};
    // The far end writes from its own thread, as a device would, as fast as the line takes it.
    std::thread writer([&] {
        qsizetype done = 0;
        while (done < sent.size()) {
            const ssize_t n =
                ::write(peer.master(), sent.constData() + done, size_t(sent.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN) {
                writerFailed = true;
                return;
            }
            pollfd wait{peer.master(), POLLOUT, 0};
            ::poll(&wait, 1, 100);
        }
    });
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(received.size() >= sent.size() || writerFailed, 20000);
    const qint64 ms = std::max<qint64>(1, clock.elapsed());
    writer.join();
    QVERIFY(!writerFailed);
    QCOMPARE(received.size(), sent.size());
    QVERIFY2(received == sent, "bytes were lost, changed or reordered");
    qInfo("%lld bytes in %lld ms (%.1f MB/s), %d notices", qint64(sent.size()), ms,
          double(sent.size()) / 1e3 / double(ms), int(on.counts.size()));
}

// A steady stream, paced: once the port holds the groups for its pacing, the device's groups
// stay notifications of their own, in order, however long the window's thread is busy elsewhere
// (here: asleep). Unpaced, what came meanwhile arrives together, as the driver then holds it.
void BytesTest::groupsStayApartWhileTheLoopIsBusy() {
    if (receiveWayOfRow() <= 0)
        QSKIP("not paced: what came while the loop was busy arrives together");
    PortOnPty seen(receiveWayOfRow());
    QVERIFY(seen.open());
    seen.onReceived();
    PtyPeer& peer = seen.peer;
    TSerialPort* const port = seen.port.get();
    // How many notifications had been handled at each paced hand-over's end.
    QList<int> handOvers;
    QObject context;
    connect(port, &TSerialPort::PacedHandOver, &context,
            [&] { handOvers.append(int(seen.counts.size())); });
    QVERIFY(peer.write("x")); // the first after a quiet spell comes at once; then the port paces
    // Back at once, before a pacing interval without groups ends the pacing (a QTRY_ waits in
    // steps longer than the interval).
    QVERIFY(QTest::qWaitFor([&] { return seen.received == "x"; }));
    // Each group is written once the port's thread has read the one before: on a loaded
    // machine that thread may wait a while for a processor, and the driver would then hold two
    // groups as one. The port tells what it has read and not yet announced; the loop is not
    // served meanwhile, so nothing is announced until all three are in.
    const QByteArray groups[] = {"abc", "defg", "hi"};
    qint64 written = 0;
    for (const QByteArray& group : groups) {
        QVERIFY(peer.write(group));
        written += group.size();
        const QDeadlineTimer deadline(10000);
        while (port->readNotAnnounced() < written && !deadline.hasExpired())
            QThread::msleep(1);
        QCOMPARE(port->readNotAnnounced(), written);
    }
    QTRY_COMPARE(seen.received, QByteArray("xabcdefghi"));
    QCOMPARE(seen.counts, (QList<int>{1, 3, 4, 2}));
    // The three came in one paced hand-over, told once all three were handled; the first, after
    // the quiet spell, in none.
    QCOMPARE(handOvers, QList<int>{4});
}

// A flood is read where it costs least; once it has passed, a device's next group is announced
// at once and by itself again, as after any quiet spell.
void BytesTest::aGroupAfterAFloodComesByItself() {
    PortOnPty seen(receiveWayOfRow());
    QVERIFY(seen.open());
    seen.onReceived();
    PtyPeer& peer = seen.peer;
    const QByteArray flood = pseudoRandomBytes(256 * 1024, 11);
    std::thread writer([&] { peer.write(flood); });
    QTRY_COMPARE_WITH_TIMEOUT(seen.received.size(), flood.size(), 10000);
    writer.join();
    QVERIFY(seen.received == flood);
    QTest::qWait(150); // quiet for several drawing intervals
    const int before = int(seen.counts.size());
    QVERIFY(peer.write("ab"));
    QTRY_COMPARE(seen.received.size(), flood.size() + 2);
    QCOMPARE(seen.counts.mid(before), QList<int>{2});
    QVERIFY(seen.received.endsWith("ab"));
}

QTEST_GUILESS_MAIN(BytesTest)
#include "tst_serial_bytes.moc"
