// The window on a port of a serial server, through `zeltorctl bridge`: the real window opens the
// bridge's pseudo-terminal through its prompt, and the real ser2net serves a pseudo-terminal the
// test plays as the device. A frame and its answer, a rate change reaching the device's line,
// and the server killed mid-run: one "disconnected" box, then Open Port opens again once the
// server is back.
#include "ModalWatcher.h"
#include "PtyPeer.h"
#include "Ser2net.h"
#include "StubbornComPortServer.h"
#include "WindowDriver.h"
#include "WindowOnPty.h"
#include "ZeltorctlProcess.h"

#include "TSerialPort.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

constexpr quint16 WindowPort = 16;

speed_t speedOf(const PtyPeer& peer) {
    const termios settings = peer.lineSettings();
    return cfgetospeed(&settings);
}

const QByteArray DefaultFrame("\x80\0\0\0\0\x80", 6);
const QByteArray Status("\x80\x0c\xff\0\0\x8b", 6);

} // namespace

class ZeltorctlBridgeTest : public QObject {
    Q_OBJECT
private slots:
    void theWindowReachesTheServer();
    void refusalsAndDiscardsReachTheServer();
};

void ZeltorctlBridgeTest::theWindowReachesTheServer() {
    if (!Ser2net::installed())
        QFAIL("ser2net is not installed (./test installs it)");
    PtyPeer device(QStringLiteral("ttyBridged"));
    QVERIFY(device.isOpen());
    QVERIFY(device.makeRaw());
    Ser2net server(device.slavePath());
    QVERIFY2(server.start(), qPrintable(server.error()));

    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyUSB5-%1").arg(::getpid()));
    Zeltorctl bridge;
    bridge.start({"bridge", server.rfc2217Url(), "--link", link});
    QVERIFY2(waitForPath(link), bridge.collect().constData());

    WindowDriver window;
    window.mapPort(WindowPort, link);
    window.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.window()));
    answerPrompt(true); // COM16, the only port listed
    window.press("Button1");
    QTRY_VERIFY(window.port()->Open());

    // A frame out, the device's answer (with a 255 in it) back into the log.
    window.press("Button2");
    QCOMPARE(device.read(6, 10000).toHex(' '), DefaultFrame.toHex(' '));
    QVERIFY(device.write(Status));
    QTRY_VERIFY_WITH_TIMEOUT(window.logLines().contains("MSG Recv: 128 12 255 0 0 139 "), 10000);

    // The window's rate change reaches the device's line through the server.
    window.type("portnum", "19200");
    window.press("Button1");
    QTRY_COMPARE_WITH_TIMEOUT(speedOf(device), speed_t(B19200), 10000);

    // The server goes away: the window shows its port disconnected, once.
    QString lost;
    answerMessageBox(&lost);
    server.kill();
    QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), 10000);
    QVERIFY2(lost.contains("disconnected"), qPrintable(lost));
    QVERIFY(!window.port()->Open());

    // Back again: the bridge links a new pseudo-terminal, and Open Port opens it without the
    // prompt (the window keeps COM16).
    QVERIFY2(server.restart(), qPrintable(server.error()));
    QTRY_VERIFY_WITH_TIMEOUT(bridge.collect().count("linked at: ") == 2, 15000);
    window.press("Button1");
    QTRY_VERIFY(window.port()->Open());
    window.press("Button2");
    QCOMPARE(device.read(6, 10000).toHex(' '), DefaultFrame.toHex(' '));
    QCOMPARE(speedOf(device), speed_t(B19200)); // the window reopened at its rate
    QVERIFY(device.write(Status));
    QTRY_VERIFY_WITH_TIMEOUT(window.logLines().count("MSG Recv: 128 12 255 0 0 139 ") == 2, 10000);

    window.window()->close();
    bridge.process->terminate();
    QCOMPARE(bridge.finish(), 143);
    QVERIFY2(bridge.err.contains("was disconnected; trying again"), bridge.err.constData());
}

void ZeltorctlBridgeTest::refusalsAndDiscardsReachTheServer() {
    // A server whose device keeps 9600: the window's change to 19200 is refused there, and the
    // bridge says so; the discards of the window's open and close reach the server.
    StubbornComPortServer server;
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyUSB5-%1").arg(::getpid()));
    const QString logFile = dir.filePath("bridge.log");
    Zeltorctl bridge;
    bridge.start({"bridge", server.url(), "--link", link, "--log", logFile});
    const QDeadlineTimer linked(10000);
    while (!QFileInfo::exists(link) && !linked.hasExpired())
        QTest::qWait(5); // the server plays in this process: its loop must turn
    QVERIFY2(QFileInfo::exists(link), bridge.collect().constData());

    WindowDriver window;
    window.mapPort(WindowPort, link);
    window.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.window()));
    answerPrompt(true);
    window.press("Button1");
    QTRY_VERIFY(window.port()->Open());
    QTRY_VERIFY_WITH_TIMEOUT(server.purges >= 1, 10000); // the open's discard of what came before

    window.type("portnum", "19200");
    window.press("Button1");
    QTRY_VERIFY_WITH_TIMEOUT(server.ratesAsked.contains(19200u), 10000);
    const QByteArray refusal = "Invalid baud rate 19200 for " + server.url().toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT((bridge.collect(), bridge.err.contains(refusal)), 10000);
    const auto logged = [&] {
        QFile log(logFile);
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("rate refused: " + refusal);
    };
    QTRY_VERIFY_WITH_TIMEOUT(logged(), 10000);

    const int before = server.purges;
    window.window()->close(); // the window's close discards what waits on its line
    QTRY_VERIFY_WITH_TIMEOUT(server.purges > before, 10000);

    bridge.process->terminate();
    QCOMPARE(bridge.finish(), 143);
}

QTEST_MAIN(ZeltorctlBridgeTest)
#include "tst_zeltorctl_bridge.moc"
