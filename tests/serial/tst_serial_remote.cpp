// A port on a serial server: the real ser2net from Debian serves a pseudo-terminal the test
// plays, over raw TCP (socket://) and Telnet with the COM-port option (rfc2217://). Every byte
// value both ways in many groupings, the rate reaching the device's line, the server lost, a
// second client, and servers that are silent, refuse or do not offer the COM-port option.
#include "MappedPortDirectory.h"
#include "PtyPeer.h"
#include "RateChanging.h"
#include "Ser2net.h"
#include "SerialExceptions.h"

#include "StubbornComPortServer.h"
#include "TSerialPort.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

constexpr quint16 RemotePortNumber = 16;

std::unique_ptr<TSerialPort> portAt(const QString& url, std::int32_t baud) {
    auto port = std::make_unique<TSerialPort>();
    port->setPortDirectory(
        std::make_shared<MappedPortDirectory>(std::map<quint16, QString>{{RemotePortNumber, url}}));
    port->setComNumber(RemotePortNumber);
    port->setPromptForPort(false);
    port->setAutoOpen(false);
    port->setBaud(baud);
    return port;
}

QByteArray everyByte() {
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    return all;
}

speed_t speedOf(const PtyPeer& peer) {
    const termios settings = peer.lineSettings();
    return cfgetospeed(&settings);
}

// The message an open fails with, empty when it opens.
QString openFailure(TSerialPort& port) {
    try {
        port.setOpen(true);
    } catch (const EAlreadyOpen& e) {
        return QStringLiteral("in use: ") + QString::fromStdString(e.holder());
    } catch (const Exception& e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

} // namespace

class RemoteTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyByteBothWays_data();
    void everyByteBothWays();
    void rateReachesTheDevice();
    void rateZeroKeepsTheServers();
    void socketTakesNoRate();
    void lostServerClosesThePort();
    void secondClient();
    void openFailures_data();
    void openFailures();
    void answersThatDiffer();

private:
    std::unique_ptr<PtyPeer> m_peer;
    std::unique_ptr<Ser2net> m_server;
};

void RemoteTest::initTestCase() {
    if (!Ser2net::installed())
        QFAIL("ser2net is not installed (./test installs it)");
}

void RemoteTest::init() {
    m_peer = std::make_unique<PtyPeer>(QStringLiteral("ttyRemote"));
    QVERIFY(m_peer->isOpen());
    QVERIFY(m_peer->makeRaw());
    m_server = std::make_unique<Ser2net>(m_peer->slavePath());
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
}

void RemoteTest::cleanup() {
    m_server.reset();
    m_peer.reset();
}

void RemoteTest::everyByteBothWays_data() {
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<int>("group");
    for (const bool telnet : {true, false}) {
        for (const int group : {1, 2, 3, 7, 64, 255, 256}) {
            const QByteArray name =
                (telnet ? "rfc2217, " : "socket, ") + QByteArray::number(group) + "-byte writes";
            QTest::newRow(name.constData()) << telnet << group;
        }
    }
}

void RemoteTest::everyByteBothWays() {
    QFETCH(bool, telnet);
    QFETCH(int, group);
    auto port = portAt(telnet ? m_server->rfc2217Url() : m_server->socketUrl(), telnet ? 9600 : 0);
    QByteArray received;
    int notifications = 0;
    connect(port.get(), &TSerialPort::TriggerAvail, this, [&](TSerialPort* p, quint16 count) {
        ++notifications;
        for (int i = 0; i < count; ++i)
            received += char(p->ReceiveByte());
    });
    const QString failure = openFailure(*port);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const QByteArray all = everyByte();
    for (int at = 0; at < all.size(); at += group) {
        for (int i = at; i < qMin(at + group, int(all.size())); ++i)
            port->SendByte(std::uint8_t(all[i]));
        QCoreApplication::processEvents();
    }
    QCOMPARE(m_peer->read(all.size()).toHex(' '), all.toHex(' '));
    for (int at = 0; at < all.size(); at += group)
        QVERIFY(m_peer->write(all.mid(at, group)));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), all.size(), 10000);
    QCOMPARE(received.toHex(' '), all.toHex(' '));
    QVERIFY(notifications >= 1);
    // Nothing more: an IAC cut between two reads is one byte, not two.
    QCoreApplication::processEvents();
    QCOMPARE(received.size(), all.size());
    port->setOpen(false);
}

void RemoteTest::rateReachesTheDevice() {
    auto port = portAt(m_server->rfc2217Url(), 115200);
    const QString failure = openFailure(*port);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(speedOf(*m_peer), speed_t(B115200));
    QCOMPARE(port->LineRate(), 115200);
    // A change on the open port: the server sets the device's line, and the port the answer.
    QSignalSpy refused(port.get(), &TSerialPort::RateRefused);
    port->setBaud(19200);
    QTRY_VERIFY_WITH_TIMEOUT(!changingRate(*port), 10000);
    QCOMPARE(speedOf(*m_peer), speed_t(B19200));
    QCOMPARE(port->LineRate(), 19200);
    QCOMPARE(refused.count(), 0);
    // Bytes still pass at the new rate.
    port->SendByte(0xff);
    QCOMPARE(m_peer->read(1).toHex(), QByteArray("ff"));
}

void RemoteTest::rateZeroKeepsTheServers() {
    auto port = portAt(m_server->rfc2217Url(), 0);
    const QString failure = openFailure(*port);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(port->LineRate(), 9600); // the rate of the server's configuration
    QCOMPARE(speedOf(*m_peer), speed_t(B9600));
}

void RemoteTest::socketTakesNoRate() {
    // Bare bytes carry no rate: a rate asked of such a port would be a silent mismatch.
    auto port = portAt(m_server->socketUrl(), 9600);
    const QString failure = openFailure(*port);
    QVERIFY2(failure.contains(QStringLiteral("Invalid baud rate 9600")), qPrintable(failure));
    QVERIFY(!port->Open());
}

void RemoteTest::lostServerClosesThePort() {
    for (const bool telnet : {true, false}) {
        if (!m_server->running())
            QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        auto port =
            portAt(telnet ? m_server->rfc2217Url() : m_server->socketUrl(), telnet ? 9600 : 0);
        const QString failure = openFailure(*port);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QSignalSpy lost(port.get(), &TSerialPort::PortLost);
        m_server->kill();
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
        QVERIFY(lost.at(0).at(0).toString().endsWith(QStringLiteral(" was disconnected")));
        QCOMPARE(port->state(), TSerialPort::State::NotOpen);
        // Sending to a lost port is sending to a closed one.
        QVERIFY_THROWS_EXCEPTION(ECommNotOpen, port->SendByte(1));
        QCOMPARE(port->ComNumber(), RemotePortNumber); // a reopen tries the same server
    }
}

void RemoteTest::secondClient() {
    auto first = portAt(m_server->rfc2217Url(), 9600);
    QString failure = openFailure(*first);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    auto second = portAt(m_server->rfc2217Url(), 9600);
    // The server sends its Telnet options, then its words, and hangs up. On a loaded machine
    // the words may come in a later segment than the options: our answer to those then meets
    // the server's reset, the socket is dropped with the words unread, and all that can be told
    // is the hang-up. Each try is a new client; the words must come in one of them.
    for (int tries = 0; tries < 5; ++tries) {
        failure = openFailure(*second);
        QVERIFY2(!failure.isEmpty(), "a second client was let in");
        if (failure.startsWith(QStringLiteral("in use: ")))
            break;
        QVERIFY2(failure.endsWith(QStringLiteral("the server closed the connection")),
                 qPrintable(failure));
    }
    QVERIFY2(failure.startsWith(QStringLiteral("in use: ")), qPrintable(failure));
    QVERIFY2(failure.contains(QStringLiteral("Port already in use")), qPrintable(failure));
    QVERIFY(!second->Open());
    // Once the first lets go, the server takes the next.
    first->setOpen(false);
    QTRY_VERIFY_WITH_TIMEOUT(openFailure(*second).isEmpty(), 10000);
}

void RemoteTest::openFailures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing listens") << "refused"
                                     << "connection refused by 127.0.0.1:";
    QTest::newRow("a listener that never answers")
        << "silent"
        << "the server does not offer RFC 2217 on 127.0.0.1:";
    QTest::newRow("Telnet without the COM-port option")
        << "telnet"
        << "the server does not offer RFC 2217 on 127.0.0.1:";
    QTest::newRow("no such host") << "nohost"
                                  << "no host";
}

void RemoteTest::openFailures() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTcpServer silent;
    QString url;
    if (kind == "refused") {
        url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(Ser2net::freePort());
    } else if (kind == "silent") {
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort());
    } else if (kind == "telnet") {
        url = m_server->telnetUrl();
    } else {
        url = QStringLiteral("rfc2217://no-such-host.invalid:3016");
    }
    auto port = portAt(url, 9600);
    const QString failure = openFailure(*port);
    QVERIFY2(failure.contains(message), qPrintable(failure));
    QVERIFY(!port->Open());
}

void RemoteTest::answersThatDiffer() {
    StubbornComPortServer server;
    // A rate the server did not take is a refused rate, as a driver's refusal is.
    auto refused = portAt(server.url(), 115200);
    const QString failure = openFailure(*refused);
    QVERIFY2(failure.contains(QStringLiteral("Invalid baud rate 115200 for rfc2217://")),
             qPrintable(failure));
    QVERIFY(!refused->Open());

    // At the server's own rate the port opens; the control lines it kept are said once, and
    // the port goes on.
    auto port = portAt(server.url(), 9600);
    QSignalSpy notices(port.get(), &TSerialPort::LineNotice);
    QVERIFY(openFailure(*port).isEmpty());
    QTRY_COMPARE(notices.count(), 1);
    QVERIFY2(notices.at(0).at(0).toString().contains("SET-CONTROL 8 answered 9"),
             qPrintable(notices.at(0).at(0).toString()));
    // A change the server does not take: told, and the line keeps its rate.
    QSignalSpy refusals(port.get(), &TSerialPort::RateRefused);
    port->setBaud(19200);
    QTRY_COMPARE_WITH_TIMEOUT(refusals.count(), 1, 10000);
    QCOMPARE(port->LineRate(), 9600);
    QVERIFY(port->Open());
    QCOMPARE(server.ratesAsked.last(), 19200u);
    // The close discards what waits at the server, both ways.
    const int purgesBefore = server.purges;
    port->setOpen(false);
    QTRY_VERIFY(server.purges > purgesBefore);
    QCOMPARE(notices.count(), 1);
}

QTEST_GUILESS_MAIN(RemoteTest)
#include "tst_serial_remote.moc"
