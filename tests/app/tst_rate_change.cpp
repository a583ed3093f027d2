// "Open Port" on an open port with another rate, as the operator sees it: the window goes on
// answering while the output queued before the press leaves at the old rate, every queued byte
// is out before the new rate applies, and what the device sends meanwhile is logged in order.
#include "EventLoopProbe.h"
#include "FarEndReader.h"
#include "LogReader.h"
#include "RateChanging.h"
#include "TestPorts.h"
#include "WindowOnPty.h"

#include <QtTest>

namespace {

// What the window must never wait for is the change itself: a pause of up to a second, a drain
// of minutes at 1 baud. Its own longest wait is 10-15 ms here; on a machine loaded three times
// over it has reached 55 ms (a lock its reading thread holds while that thread waits for a
// processor is not counted off as the window's own wait for one).
constexpr double LongestGapMs = 150;
constexpr int ChangeEndsWithinMs = 20000;

// The device talks now and then during the change: three counting bytes every 40 ms.
class TalkingDevice {
public:
    explicit TalkingDevice(PtyPeer& peer)
        : m_peer(peer) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QByteArray burst;
            for (int i = 0; i < 3; ++i)
                burst.append(char(m_next++));
            if (m_peer.write(burst, 100))
                m_sent += burst;
        });
        m_timer.start(40);
    }
    void stop() { m_timer.stop(); }
    const QByteArray& sent() const { return m_sent; }

private:
    PtyPeer& m_peer;
    QTimer m_timer;
    QByteArray m_sent;
    std::uint8_t m_next = 0;
};

QByteArray bytesOf(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

bool openAt(WindowOnPty& w, const QString& rate) {
    w.choosePort(WindowOnPty::Port);
    w.type(QStringLiteral("portnum"), rate);
    w.pressOpenPort();
    return w.port()->Open();
}

} // namespace

class RateChangeTest : public QObject {
    Q_OBJECT
private slots:
    void windowAnswersThroughout_data();
    void windowAnswersThroughout();
    void rateTheDeviceRunsAtPausesNothing_data();
    void rateTheDeviceRunsAtPausesNothing();
    void refusalsReachTheErrorBox();
};

void RateChangeTest::windowAnswersThroughout_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("stalled");
    QTest::addColumn<int>("farEndPace"); // bytes a second the far end takes; 0: all at once

    QTest::newRow("9600 to 115200") << 9600 << 115200 << false << 0;
    QTest::newRow("9600 to 1") << 9600 << 1 << false << 0;
    QTest::newRow("1 to 2") << 1 << 2 << false << 0;
    QTest::newRow("2 to 9600, line stalled") << 2 << 9600 << true << 0;
    QTest::newRow("1 to 9600, line stalled") << 1 << 9600 << true << 0;
    QTest::newRow("9600 to 300, line stalled") << 9600 << 300 << true << 0;
    // A full output buffer at 300 baud, on a line that takes its bytes slowly.
    QTest::newRow("300 to 9600, 4096 queued, slow line") << 300 << 9600 << true << 8000;
}

void RateChangeTest::windowAnswersThroughout() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, stalled);
    QFETCH(int, farEndPace);

    WindowOnPty w;
    QVERIFY(openAt(w, QString::number(from)));
    QCOMPARE(FarEndReader::lineRate(w.peer.master()), from);
    FarEndReader farEnd(w.peer.master(), to, true);
    farEnd.pace(farEndPace);

    TSerialPort& port = *w.port();
    QByteArray queued;
    if (stalled) {
        queued = fillUntilStalled(port);
    } else {
        for (int i = 0; i < port.OutSize(); ++i) {
            port.SendByte(std::uint8_t(i));
            queued.append(char(i));
        }
    }
    QCOMPARE(port.OutFree(), 0);

    // The window is on the screen and drawn, as the operator has it when pressing: its first
    // paint (and the painter's helper threads, made then) belong to starting the program, not to
    // the change.
    QVERIFY(QTest::qWaitForWindowExposed(w.window()));
    w.window()->repaint();

    TalkingDevice device(w.peer);
    EventLoopProbe probe;
    QElapsedTimer clock;
    clock.start();
    w.type(QStringLiteral("portnum"), QString::number(to));
    w.pressOpenPort();
    const qint64 pressMs = clock.elapsed();
    if (stalled)
        QTest::qWait(200);
    farEnd.release();
    QTRY_VERIFY_WITH_TIMEOUT(farEnd.rateSeen(), ChangeEndsWithinMs);
    const qint64 changeMs = clock.elapsed();
    QTest::qWait(100); // the device's last burst reaches the log
    device.stop();
    const double longest = probe.longestGapMs();
    qInfo("%d to %d%s: %lld bytes queued; the press returned after %lld ms, the new rate applied "
          "after %lld ms; longest wait of the window %.1f ms",
          from, to, stalled ? " (stalled)" : "", qint64(queued.size()), pressMs, changeMs, longest);

    QVERIFY2(longest < LongestGapMs, qPrintable(QString::number(longest)));
    QVERIFY2(farEnd.bytesBeforeRate() >= queued.size(), "queued bytes left at the new rate");
    QTRY_COMPARE(farEnd.bytesRead(), qint64(queued.size()));
    QVERIFY(farEnd.bytes() == queued);

    // Taken in and logged as usual meanwhile, in order; what the device sent last reaches the
    // log a drawing interval later at most.
    QTRY_VERIFY(!device.sent().isEmpty());
    LogReader log(*w.log());
    QTRY_COMPARE((log.readNew(), bytesOf(log.receivedBytes()).toHex()), device.sent().toHex());
    QVERIFY(port.Open());
}

void RateChangeTest::rateTheDeviceRunsAtPausesNothing_data() {
    QTest::addColumn<QString>("openedWith");
    QTest::addColumn<QString>("pressed");
    QTest::newRow("the same rate pressed again") << "300"
                                                 << "300";
    QTest::newRow("opened keeping the device's rate, then that rate") << "0"
                                                                      << "300";
}

void RateChangeTest::rateTheDeviceRunsAtPausesNothing() {
    QFETCH(QString, openedWith);
    QFETCH(QString, pressed);

    WindowOnPty w;
    ::termios line = w.peer.lineSettings();
    ::cfsetspeed(&line, B300);
    QVERIFY(w.peer.setLineSettings(line));
    QVERIFY(openAt(w, openedWith));
    QCOMPARE(FarEndReader::lineRate(w.peer.master()), 300);

    w.type(QStringLiteral("portnum"), pressed);
    w.pressOpenPort();
    QVERIFY2(!changingRate(*w.port()), "the line paused for a rate it runs at");
    // A pause at 300 baud would hold the frame back for 600 ms.
    const OwnTimer clock;
    w.press(QStringLiteral("Button2"));
    QCOMPARE(w.peer.read(6, 2000), QByteArray::fromHex("800000000080"));
    QVERIFY2(clock.elapsed() < 400, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(FarEndReader::lineRate(w.peer.master()), 300);
}

void RateChangeTest::refusalsReachTheErrorBox() {
    WindowOnPty w;
    QVERIFY(openAt(w, QStringLiteral("9600")));

    // Refused at the press: the box comes from the press itself, the line keeps its rate.
    QString error;
    answerMessageBox(&error);
    w.type(QStringLiteral("portnum"), QStringLiteral("-5"));
    w.pressOpenPort();
    QTRY_VERIFY(!error.isEmpty());
    QVERIFY2(error.startsWith(QLatin1String("Invalid baud rate -5 for ")), qPrintable(error));
    QVERIFY(error.endsWith(u'.'));
    QCOMPARE(FarEndReader::lineRate(w.peer.master()), 9600);

    // Refused by the device when a change in flight applies it, after the press has returned:
    // the same box.
    QString later;
    answerMessageBox(&later);
    emit w.port()->RateRefused(QStringLiteral("Invalid baud rate 5000000 for /dev/ttyUSB5"));
    QTRY_COMPARE(later, QStringLiteral("Invalid baud rate 5000000 for /dev/ttyUSB5."));
    QVERIFY(w.port()->Open());
}

QTEST_MAIN(RateChangeTest)
#include "tst_rate_change.moc"
