// The device going away while open, and closing a port whose line is stalled.
#include "PtyPeer.h"
#include "SerialExceptions.h"
#include "TestPorts.h"

#include <QtTest>

#include <ctime>

namespace {

// Plays the device through a pseudo-terminal and checks how a TSerialPort ends a session when the
// far end vanishes or never reads. Each test opens the port, drives it into that state, then opens
// the same port object again to show that nothing of the old session remains. Whether anything
// keeps spinning after a loss is judged by the CPU time of the whole process, which also counts
// threads the test has no handle on.
qint64 processCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

class LossTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data() { addReceiveWays(); }
    void farEndHangsUp_data();
    void farEndHangsUp();
    void closeWithStalledOutputIsPrompt();
};

void LossTest::farEndHangsUp_data() {
    QTest::addColumn<bool>("bytesInFlight");
    QTest::newRow("quiet line") << false;
    QTest::newRow("while bytes come and go") << true;
}

void LossTest::farEndHangsUp() {
    QFETCH(bool, bytesInFlight);
    auto peer = std::make_unique<PtyPeer>();
    QVERIFY(peer->isOpen());
    const QString link = peer->linkPath();
    auto port = portFor(*peer, 9600, receiveWayOfRow());
    int prompts = 0;
    port->setPromptForPort(true);
    port->setPortPrompt([&](const QList<PortEntry>&) -> std::optional<quint16> {
        ++prompts;
        return std::nullopt;
    });
    port->setOpen(true);

    QStringList lost;
    // Declared after lost and port, so it is destroyed first and cuts the connection before either
    // of them goes.
    QObject context;
    connect(port.get(), &TSerialPort::PortLost, &context,
            [&](const QString& message) { lost.append(message); });
    if (bytesInFlight) {
        QVERIFY(peer->write(QByteArray(3000, 'r')));
        for (int i = 0; i < 3000; ++i)
            port->SendByte(std::uint8_t(i));
    }

    // Unplugged: the far end goes away; a new node with the same name appears later.
    PtyPeer replugged;
    // Made before the first master closes: the two pseudo-terminals exist together, so they cannot
    // share a device node.
    QVERIFY(replugged.isOpen());
    peer->closeMaster();
    QTRY_COMPARE(lost.size(), 1);
    QCOMPARE(lost.first(), QStringLiteral("COM16 (%1) was disconnected").arg(link));
    QVERIFY(!port->Open());
    QCOMPARE(port->state(), TSerialPort::State::NotOpen);
    QCOMPARE(port->ComNumber(), TestPortNumber);

    // Closed means quiet: no second report and no spinning on the dead handle.
    const qint64 cpuBefore = processCpuMs();
    QTest::qWait(300);
    const qint64 cpuUsed = processCpuMs() - cpuBefore;
    QCOMPARE(lost.size(), 1);
    // A thread looping on the dead handle would use close to 300 ms here; the limit leaves room
    // for ordinary event handling.
    QVERIFY2(cpuUsed < 100, qPrintable(QStringLiteral("%1 ms of CPU in 300 ms idle").arg(cpuUsed)));

    QVERIFY(peer->relinkTo(replugged.slavePath()));
    port->setOpen(true);
    QVERIFY(port->Open());
    QCOMPARE(prompts, 0);
    port->SendByte(0x99);
    QCOMPARE(replugged.read(1), QByteArray("\x99"));
}

void LossTest::closeWithStalledOutputIsPrompt() {
    PtyPeer peer; // never reads
    QVERIFY(peer.isOpen());
    auto port = openPortFor(peer, 9600, receiveWayOfRow());
    // Events run at i = 0, 1024, 2048 and so on, so output can move on until the line takes no
    // more. The bound ends the loop if the line never stalls, and the check after it then fails.
    for (int i = 0; i < 200000 && port->OutFree() > 0; ++i) {
        port->SendByte(std::uint8_t(i));
        if (i % 1024 == 0)
            QCoreApplication::processEvents();
    }
    QCOMPARE(port->OutFree(), 0);

    QElapsedTimer clock;
    clock.start();
    port->setOpen(false);
    QVERIFY2(clock.elapsed() < 500,
             qPrintable(QStringLiteral("close took %1 ms").arg(clock.elapsed())));
    QCOMPARE(port->state(), TSerialPort::State::NotOpen);
    // Nothing of the old output is carried into the next session.
    port->setOpen(true);
    QCOMPARE(port->OutFree(), port->OutSize());
}

QTEST_GUILESS_MAIN(LossTest)
#include "tst_serial_loss.moc"
