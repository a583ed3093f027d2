// The course of a rate change on an open port: the output queued before it leaves at the old
// rate, the line is quiet, the new rate applies; the thread never waits for any of it, bytes
// keep coming in, presses meanwhile are only stored, and closing cuts it short.
#include "EventLoopProbe.h"
#include "FarEndReader.h"
#include "PtyPeer.h"
#include "RateChanging.h"
#include "SerialExceptions.h"
#include "TestPorts.h"

#include <QtTest>

namespace {

// Longest the thread may go without handling events, whatever the rate and the line. What it
// must never wait for is the change itself (a pause of up to a second, a drain of minutes at low
// rates); its own longest wait is 10-15 ms here, and 62 ms has been seen on a machine running
// several builds at once (a lock the reading thread holds while it waits for a processor is not
// counted off as this thread's own wait).
constexpr double LongestGapMs = 150;
// The change a close must not wait for: its pause lasts a second, and its drain never ends
// while the far end holds the line. A close that waited would return a second or more after
// the change began; one that does not returns well before, though it joins the port's reading
// thread, which on a loaded machine may first wait a while for a processor.
constexpr double PauseMs = 1000;
// Generous: the longest a change takes here is a drain the far end ends plus a pause of a
// second at most; a loaded machine must not turn this into a failure.
constexpr int ChangeEndsWithinMs = 15000;

QByteArray queueWithoutEvents(TSerialPort& port, int count, std::uint8_t first = 0) {
    QByteArray sent;
    for (int i = 0; i < count; ++i) {
        port.SendByte(std::uint8_t(first + i));
        sent.append(char(first + i));
    }
    return sent;
}

} // namespace

class RateTest : public QObject {
    Q_OBJECT
private slots:
    void courseOfAChange_data();
    void courseOfAChange();
    void pressesDuringAChangeAreStored_data();
    void pressesDuringAChangeAreStored();
    void rateTheDeviceRunsAtLeavesTheLineAlone_data();
    void rateTheDeviceRunsAtLeavesTheLineAlone();
    void sendDuringAChangeQueuesBehind();
    void closeDuringAChange_data();
    void closeDuringAChange();
};

void RateTest::courseOfAChange_data() {
    QTest::addColumn<qint32>("from");
    QTest::addColumn<qint32>("to");
    QTest::addColumn<bool>("stalled");

    QTest::newRow("9600 to 115200") << 9600 << 115200 << false;
    QTest::newRow("9600 to 115200, line stalled") << 9600 << 115200 << true;
    QTest::newRow("115200 to 9600, line stalled") << 115200 << 9600 << true;
    QTest::newRow("300 to 9600") << 300 << 9600 << false;
    QTest::newRow("300 to 9600, line stalled") << 300 << 9600 << true;
    QTest::newRow("1 to 2") << 1 << 2 << false;
    QTest::newRow("2 to 9600") << 2 << 9600 << false;
    QTest::newRow("2 to 1, line stalled") << 2 << 1 << true;
    QTest::newRow("1 to 9600, line stalled") << 1 << 9600 << true;
    QTest::newRow("9600 to 1") << 9600 << 1 << false;
}

void RateTest::courseOfAChange() {
    QFETCH(qint32, from);
    QFETCH(qint32, to);
    QFETCH(bool, stalled);

    PtyPeer peer;
    QVERIFY(peer.isOpen());
    auto port = openPortFor(peer, from);
    QCOMPARE(FarEndReader::lineRate(peer.master()), from);
    FarEndReader farEnd(peer.master(), to, true);
    const QByteArray queued =
        stalled ? fillUntilStalled(*port) : queueWithoutEvents(*port, port->OutSize());
    QVERIFY(queued.size() >= port->OutSize());

    QByteArray received;
    QObject context;
    connect(port.get(), &TSerialPort::TriggerAvail, &context, [&](TSerialPort* cp, quint16 count) {
        for (quint16 i = 0; i < count; ++i)
            received.append(char(cp->ReceiveByte()));
    });

    const EventLoopProbe probe;
    QElapsedTimer clock;
    clock.start();
    const OwnTimer call;
    port->setBaud(to);
    QVERIFY(call.elapsed() < LongestGapMs);
    QVERIFY(changingRate(*port));
    if (stalled) {
        QTest::qWait(300);
        QVERIFY2(changingRate(*port), "the change went on over the queued output");
        QCOMPARE(FarEndReader::lineRate(peer.master()), from);
    }
    // The device keeps talking meanwhile: taken in and handed on as usual.
    QVERIFY(peer.write("during"));
    QTRY_COMPARE(received, QByteArray("during"));
    farEnd.release();
    QTRY_VERIFY_WITH_TIMEOUT(!changingRate(*port), ChangeEndsWithinMs);
    QTRY_VERIFY(farEnd.rateSeen());

    qInfo("%d to %d%s: %lld bytes queued, change took %lld ms, longest gap %.1f ms", from, to,
          stalled ? " (stalled)" : "", qint64(queued.size()), clock.elapsed(),
          probe.longestGapMs());
    QVERIFY2(probe.longestGapMs() < LongestGapMs,
             qPrintable(QString::number(probe.longestGapMs())));
    QCOMPARE(FarEndReader::lineRate(peer.master()), to);
    QVERIFY2(farEnd.bytesBeforeRate() >= queued.size(), "queued bytes left at the new rate");
    QTRY_COMPARE(farEnd.bytesRead(), qint64(queued.size()));
    QVERIFY(farEnd.bytes() == queued);
    QCOMPARE(port->OutFree(), port->OutSize());
}

void RateTest::pressesDuringAChangeAreStored_data() {
    QTest::addColumn<QList<qint32>>("presses");
    QTest::addColumn<qint32>("last");
    QTest::newRow("the last one differs: it follows") << QList<qint32>{300, 1200, 57600} << 57600;
    QTest::newRow("back to the one in flight: nothing follows")
        << QList<qint32>{300, 1200, 300} << 300;
    QTest::newRow("back to the old rate") << QList<qint32>{300, 9600} << 9600;
}

void RateTest::pressesDuringAChangeAreStored() {
    QFETCH(QList<qint32>, presses);
    QFETCH(qint32, last);

    PtyPeer peer;
    QVERIFY(peer.isOpen());
    auto port = openPortFor(peer, 9600);
    FarEndReader farEnd(peer.master(), presses.first(), true);
    const QByteArray queued = fillUntilStalled(*port);

    for (qint32 rate : presses) {
        port->setBaud(rate);
        QCOMPARE(port->Baud(), rate);
    }
    // A negative rate is refused at once, also now; the change in flight goes on.
    QVERIFY_THROWS_EXCEPTION(EInOutError, port->setBaud(-5));
    port->setBaud(last);
    QVERIFY(changingRate(*port));
    QCOMPARE(FarEndReader::lineRate(peer.master()), 9600);

    farEnd.release();
    QTRY_VERIFY_WITH_TIMEOUT(farEnd.rateSeen() && !changingRate(*port), ChangeEndsWithinMs);
    QVERIFY(farEnd.bytesBeforeRate() >= queued.size());
    QCOMPARE(FarEndReader::lineRate(peer.master()), last);
    QCOMPARE(port->Baud(), last);
    // A follow-up begins as the change before it ends: with none running, none is left.
    QVERIFY(!changeMayRunLater(*port));
}

void RateTest::rateTheDeviceRunsAtLeavesTheLineAlone_data() {
    QTest::addColumn<qint32>("openedWith");
    QTest::addColumn<qint32>("press");
    QTest::newRow("the stored rate again") << 9600 << 9600;
    QTest::newRow("opened keeping the device's rate, then that rate") << 0 << 4800;
    QTest::newRow("0 keeps the rate") << 9600 << 0;
}

void RateTest::rateTheDeviceRunsAtLeavesTheLineAlone() {
    QFETCH(qint32, openedWith);
    QFETCH(qint32, press);

    PtyPeer peer;
    QVERIFY(peer.isOpen());
    ::termios before = peer.lineSettings();
    ::cfsetspeed(&before, B4800);
    QVERIFY(peer.setLineSettings(before));
    auto port = openPortFor(peer, openedWith);
    const qint32 rate = FarEndReader::lineRate(peer.master());

    port->setBaud(press);
    QVERIFY2(!changingRate(*port), "the line paused for a rate it runs at");
    // Sent at once, not held behind a change.
    port->SendByte(0x5a);
    QCOMPARE(peer.read(1), QByteArray("\x5a"));
    QCOMPARE(FarEndReader::lineRate(peer.master()), rate);
}

void RateTest::sendDuringAChangeQueuesBehind() {
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    auto port = openPortFor(peer, 300); // a pause of 600 ms: time to look inside it
    FarEndReader farEnd(peer.master(), 9600, true);
    const QByteArray queued = queueWithoutEvents(*port, port->OutSize() - 96);
    port->setBaud(9600);

    const QByteArray frame("\x80\x01\x02\x03\x04\x8a", 6);
    const int freeBefore = port->OutFree();
    for (char byte : frame)
        port->SendByte(std::uint8_t(byte));
    QCOMPARE(port->OutFree(), freeBefore - int(frame.size()));

    farEnd.release();
    // Everything queued before has arrived while the change still runs (in its pause): the
    // frame has not, the change holds it. The frame leaves only from the event loop, so nothing
    // moves between the looks below.
    QTRY_VERIFY_WITH_TIMEOUT(farEnd.bytesRead() >= queued.size(), ChangeEndsWithinMs);
    if (changingRate(*port)) {
        QCOMPARE(heldBackByChange(*port), qint64(frame.size()));
        QCOMPARE(farEnd.bytesRead(), qint64(queued.size()));
    }

    QTRY_VERIFY_WITH_TIMEOUT(!changingRate(*port), ChangeEndsWithinMs);
    QTRY_COMPARE(farEnd.bytesRead(), qint64(queued.size() + frame.size()));
    QVERIFY(farEnd.bytes() == queued + frame);
}

void RateTest::closeDuringAChange_data() {
    QTest::addColumn<bool>("inPause");
    QTest::addColumn<bool>("destroy");
    QTest::newRow("closed while draining") << false << false;
    QTest::newRow("closed while pausing") << true << false;
    QTest::newRow("port destroyed while draining") << false << true;
}

void RateTest::closeDuringAChange() {
    QFETCH(bool, inPause);
    QFETCH(bool, destroy);

    PtyPeer peer;
    QVERIFY(peer.isOpen());
    auto port = openPortFor(peer, 2); // pauses for its longest: a second
    FarEndReader farEnd(peer.master(), 9600, !inPause);
    if (!inPause)
        fillUntilStalled(*port);
    // With nothing queued the change goes straight into its pause of a second; the event loop
    // does not run before the close below, so the close falls inside the pause however slow
    // the machine is.
    const OwnTimer clock; // from the change's start: the pause ends a second after it
    port->setBaud(9600);
    QVERIFY(changingRate(*port));
    if (port->OutFree() > 0)
        port->SendByte(0x77); // held behind the change: dropped by the close

    if (destroy)
        port.reset();
    else
        port->setOpen(false);
    QVERIFY2(clock.elapsed() < PauseMs, qPrintable(QString::number(clock.elapsed())));
    // Nothing of the change can run now: it went with the port, or its steps stopped.
    QVERIFY(FarEndReader::lineRate(peer.master()) != 9600);
    if (destroy)
        return;
    QVERIFY(!changeMayRunLater(*port));
    QVERIFY(!changingRate(*port));
    QCOMPARE(port->state(), TSerialPort::State::NotOpen);

    // Opens again at the stored rate; the byte held behind the change is gone.
    farEnd.release();
    port->setOpen(true);
    QCOMPARE(FarEndReader::lineRate(peer.master()), 9600);
    // A byte sent now follows whatever the open sent first: the held byte would come just
    // before it.
    port->SendByte(0x5a);
    QTRY_VERIFY(farEnd.bytes().endsWith('\x5a'));
    QVERIFY(!farEnd.bytes().chopped(1).endsWith('\x77'));
}

QTEST_GUILESS_MAIN(RateTest)
#include "tst_serial_rate.moc"
