// zeltorctl on a port of a serial server: the real ser2net from Debian serves a pseudo-terminal
// the test plays, raw (socket://) and as Telnet with the COM-port option (rfc2217://). A frame
// and its answer with a 255 in it, every byte value both ways through a script, the rate on the
// device's line, and every fault a run can meet: usage, refused, silent, in use, dropped, and a
// signal while the negotiation waits.
#include "PtyPeer.h"
#include "Ser2net.h"
#include "ZeltorctlProcess.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

speed_t speedOf(const PtyPeer& peer) {
    const termios settings = peer.lineSettings();
    return cfgetospeed(&settings);
}

// The bytes of every "MSG Recv: " line of `out`, in order.
QByteArray receivedBytes(const QByteArray& out) {
    QByteArray bytes;
    for (const QByteArray& line : out.split('\n')) {
        if (!line.startsWith("MSG Recv: "))
            continue;
        for (const QByteArray& value : line.mid(10).split(' '))
            if (!value.isEmpty())
                bytes += char(value.toInt());
    }
    return bytes;
}

} // namespace

class ZeltorctlRemoteTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void frameAndAnswer_data();
    void frameAndAnswer();
    void everyByteThroughAScript_data();
    void everyByteThroughAScript();
    void usage_data();
    void usage();
    void serverFaults_data();
    void serverFaults();
    void droppedMidRun();
    void signalWhileNegotiating();
    void serveListens_data();
    void serveListens();

private:
    std::unique_ptr<PtyPeer> m_peer;
    std::unique_ptr<Ser2net> m_server;
};

void ZeltorctlRemoteTest::initTestCase() {
    if (!Ser2net::installed())
        QFAIL("ser2net is not installed (./test installs it)");
}

void ZeltorctlRemoteTest::init() {
    m_peer = std::make_unique<PtyPeer>(QStringLiteral("ttyRemoteCli"));
    QVERIFY(m_peer->isOpen());
    QVERIFY(m_peer->makeRaw());
    m_server = std::make_unique<Ser2net>(m_peer->slavePath());
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
}

void ZeltorctlRemoteTest::cleanup() {
    m_server.reset();
    m_peer.reset();
}

void ZeltorctlRemoteTest::frameAndAnswer_data() {
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<QStringList>("rate");
    QTest::addColumn<int>("speed");
    QTest::newRow("rfc2217 at 115200") << true << QStringList{"-b", "115200"} << int(B115200);
    QTest::newRow("rfc2217 at the default rate") << true << QStringList{} << int(B9600);
    QTest::newRow("rfc2217 at 4800") << true << QStringList{"-b", "4800"} << int(B4800);
    // Raw TCP sets nothing: the device runs at the rate of the server's configuration (9600).
    QTest::newRow("socket") << false << QStringList{} << int(B9600);
    QTest::newRow("socket, rate 0") << false << QStringList{"-b", "0"} << int(B9600);
}

void ZeltorctlRemoteTest::frameAndAnswer() {
    QFETCH(bool, telnet);
    QFETCH(QStringList, rate);
    QFETCH(int, speed);
    Zeltorctl run;
    run.start(QStringList{"--port", telnet ? m_server->rfc2217Url() : m_server->socketUrl()} +
              rate + QStringList{"send", "--fields", "128,12,255,0,0,139", "--wait", "1500"});
    // The socat way doubled this 255 on its way in: here it is one byte, both ways.
    const QByteArray frame("\x80\x0c\xff\0\0\x8b", 6);
    QCOMPARE(m_peer->read(6, 10000).toHex(' '), frame.toHex(' '));
    QCOMPARE(int(speedOf(*m_peer)), speed);
    QVERIFY(m_peer->write(frame));
    QCOMPARE(run.finish(), 0);
    QVERIFY2(run.out.contains("MSG Sent: 128 12 255 0 0 139\n"), run.out.constData());
    QVERIFY2(run.out.contains("MSG Recv: 128 12 255 0 0 139 \n"), run.out.constData());
    QVERIFY2(run.err.isEmpty(), run.err.constData());
}

void ZeltorctlRemoteTest::everyByteThroughAScript_data() {
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<int>("group");
    for (const bool telnet : {true, false})
        for (const int group : {1, 5, 128})
            QTest::newRow(QByteArray((telnet ? "rfc2217, " : "socket, ") +
                                     QByteArray::number(group) + "-byte groups")
                              .constData())
                << telnet << group;
}

void ZeltorctlRemoteTest::everyByteThroughAScript() {
    QFETCH(bool, telnet);
    QFETCH(int, group);
    QTemporaryDir dir;
    QByteArray script, sent, expect = "expect";
    for (int v = 0; v < 258; v += 6) {
        QByteArrayList fields;
        for (int k = 0; k < 6; ++k) {
            fields << QByteArray::number((v + k) % 256);
            sent += char((v + k) % 256);
        }
        script += "send --fields " + fields.join(',') + "\n";
    }
    QByteArray all;
    for (int v = 0; v < 256; ++v) {
        all += char(v);
        expect += " " + QByteArray::number(v);
    }
    script += expect + " within 10000\n";
    const QString path = dir.filePath("script.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();

    Zeltorctl run;
    run.start({"--port", telnet ? m_server->rfc2217Url() : m_server->socketUrl(), "run", path});
    QCOMPARE(m_peer->read(sent.size(), 10000).toHex(' '), sent.toHex(' '));
    for (int at = 0; at < all.size(); at += group)
        QVERIFY(m_peer->write(all.mid(at, group)));
    QCOMPARE(run.finish(), 0);
    QCOMPARE(receivedBytes(run.out).toHex(' '), all.toHex(' '));
    QVERIFY2(run.err.isEmpty(), run.err.constData());
}

void ZeltorctlRemoteTest::usage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("a rate on socket://")
        << QStringList{"--port", "socket://127.0.0.1:3015", "-b", "9600", "send"}
        << QByteArray("--baud 9600 cannot reach the device behind socket://127.0.0.1:3015");
    QTest::newRow("no port number")
        << QStringList{"--port", "rfc2217://127.0.0.1", "send"} << QByteArray("no HOST:PORT");
    QTest::newRow("port number too large")
        << QStringList{"--port", "rfc2217://127.0.0.1:65536", "send"}
        << QByteArray("the port is a number from 1 to 65535");
    QTest::newRow("IPv6 without brackets") << QStringList{"--port", "socket://::1:3015", "send"}
                                           << QByteArray("an IPv6 host goes in brackets");
    QTest::newRow("another scheme") << QStringList{"--port", "telnet://127.0.0.1:23", "send"}
                                    << QByteArray("a remote port is rfc2217://HOST:PORT");
}

void ZeltorctlRemoteTest::usage() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    int status = -1;
    const Zeltorctl run = runZeltorctl(arguments, {}, &status);
    QCOMPARE(status, 64);
    QVERIFY2(run.err.contains(message), run.err.constData());
}

void ZeltorctlRemoteTest::serverFaults_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("nothing listens") << "refused" << QByteArray("connection refused by 127.0.0.1:");
    QTest::newRow("a listener that never answers")
        << "silent" << QByteArray("the server does not offer RFC 2217 on 127.0.0.1:");
    QTest::newRow("Telnet without the COM-port option")
        << "telnet" << QByteArray("; try socket://");
    QTest::newRow("a second client") << "second" << QByteArray("Port already in use");
}

void ZeltorctlRemoteTest::serverFaults() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, message);
    QTcpServer silent;
    QString url = m_server->rfc2217Url();
    Zeltorctl first;
    if (kind == "refused") {
        url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(Ser2net::freePort());
    } else if (kind == "silent") {
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort());
    } else if (kind == "telnet") {
        url = m_server->telnetUrl();
    } else {
        first.start({"--port", url, "send", "--wait", "20000"});
        QCOMPARE(m_peer->read(6, 10000).size(), 6); // its frame: the server has it as a client
    }
    int status = -1;
    const Zeltorctl run = runZeltorctl({"--port", url, "send"}, {}, &status);
    QCOMPARE(status, 2);
    QVERIFY2(run.err.contains(message), run.err.constData());
    QVERIFY2(!run.out.contains("MSG Sent"), run.out.constData());
    if (first.process->state() != QProcess::NotRunning) {
        first.process->kill();
        first.finish();
    }
}

void ZeltorctlRemoteTest::droppedMidRun() {
    for (const bool telnet : {true, false}) {
        if (!m_server->running())
            QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        const QString url = telnet ? m_server->rfc2217Url() : m_server->socketUrl();
        Zeltorctl run;
        run.start({"--port", url, "run", "-"}, "send\nsleep 30000\n");
        QCOMPARE(m_peer->read(6, 10000).size(), 6);
        m_server->kill(); // the server goes away, as an adapter pulled out
        QCOMPARE(run.finish(), 2);
        QVERIFY2(run.err.contains((url + " was disconnected").toUtf8()), run.err.constData());
    }
}

void ZeltorctlRemoteTest::signalWhileNegotiating() {
    // A server that takes the connection and never answers: the run waits for the negotiation,
    // and Ctrl+C ends it there, long before the negotiation's own time runs out.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Zeltorctl run;
    run.start(
        {"--port", QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort()), "send"});
    QVERIFY(silent.waitForNewConnection(10000));
    ::kill(pid_t(run.process->processId()), SIGINT);
    QCOMPARE(run.finish(), 130);
    QVERIFY2(!run.err.contains("does not offer"), run.err.constData());
}

void ZeltorctlRemoteTest::serveListens_data() {
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QStringList>("rate");
    QTest::newRow("rfc2217, the loopback address by default")
        << "rfc2217://" << QStringList{"-b", "115200"};
    QTest::newRow("socket") << "socket://" << QStringList{};
}

void ZeltorctlRemoteTest::serveListens() {
    // The played device on a TCP port, as a serial server serves one: this program's own client
    // against it, a 255 both ways, and one client at a time.
    QFETCH(QString, scheme);
    QFETCH(QStringList, rate);
    QTemporaryDir dir;
    const QString replies = dir.filePath("replies");
    QFile file(replies);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("on 128 0 0 0 0 128 reply 128 12 255 0 0 139\n");
    file.close();
    const quint16 port = Ser2net::freePort();
    Zeltorctl serve;
    serve.start(
        {"serve", "--listen", QStringLiteral("%1:%2").arg(scheme).arg(port), "--replies", replies});
    const QString url = scheme + QStringLiteral("127.0.0.1:%1").arg(port);
    QVERIFY2(serve.waitForOutput(("listening on: " + url + "\n").toUtf8()),
             (serve.out + serve.err).constData());

    Zeltorctl first;
    first.start(QStringList{"--port", url} + rate + QStringList{"send", "--wait", "20000"});
    QVERIFY2(first.waitForOutput("MSG Recv: 128 12 255 0 0 139 \n"), first.err.constData());
    if (scheme == "rfc2217://")
        QVERIFY(serve.waitForOutput("rate: 115200\n"));
    int status = -1;
    const Zeltorctl second = runZeltorctl({"--port", url, "send"}, {}, &status);
    QCOMPARE(status, 2);
    if (scheme == "rfc2217://") {
        QVERIFY2(second.err.contains("Port already in use"), second.err.constData());
    } else {
        // Bare bytes cannot tell a server's words from its device's: they come as received
        // bytes (or, before the open was done, belong to nobody), and then the connection ends.
        QVERIFY2(second.err.contains("was disconnected"), second.err.constData());
    }
    first.process->kill();
    first.finish();

    // Once the first has gone, the next is served.
    QVERIFY(serve.waitForOutput("client left: "));
    const Zeltorctl third = runZeltorctl({"--port", url, "send"}, {}, &status);
    QCOMPARE(status, 0);
    QVERIFY2(third.out.contains("MSG Recv: 128 12 255 0 0 139 \n"), third.out.constData());
    serve.process->terminate();
    QCOMPARE(serve.finish(), 143);
}

QTEST_GUILESS_MAIN(ZeltorctlRemoteTest)
#include "tst_zeltorctl_remote.moc"
