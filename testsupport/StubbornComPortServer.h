#pragma once

#include "TelnetComPort.h"

#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

// A serial server of the test's own, on the loopback address, whose device keeps 9600 whatever is
// asked and whose DTR and RTS stay off: what a client must make of answers that differ from its
// commands. It notes the rates asked and counts the discards (PURGE-DATA); one client at a time.
class StubbornComPortServer : public QObject {
public:
    StubbornComPortServer() {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            client = server.nextPendingConnection();
            telnet = TelnetComPort(TelnetComPort::Role::Server);
            const std::string hello = telnet.start();
            client->write(hello.data(), qint64(hello.size()));
            connect(client, &QTcpSocket::readyRead, this, [this] { read(); });
        });
    }
    QString url() const {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.serverPort());
    }
    QList<quint32> ratesAsked;
    int purges = 0;

private:
    void read() {
        using T = TelnetComPort;
        const QByteArray got = client->readAll();
        const T::Received received = telnet.receive(got.constData(), std::size_t(got.size()));
        std::string out = received.reply;
        for (const T::Answer& command : received.answers) {
            if (command.command == T::SetBaudRate) {
                ratesAsked << command.value;
                out += T::answerBaudRate(9600);
            } else if (command.command == T::SetControl) {
                const std::uint8_t value = std::uint8_t(command.value);
                out += T::answer(T::SetControl, value == T::ControlDtrOn   ? 9
                                                : value == T::ControlRtsOn ? 12
                                                                           : value);
            } else if (command.command == T::PurgeData) {
                ++purges;
                out += T::answer(T::PurgeData, std::uint8_t(command.value));
            }
        }
        client->write(out.data(), qint64(out.size()));
    }
    QTcpServer server;
    QTcpSocket* client = nullptr;
    TelnetComPort telnet;
};
