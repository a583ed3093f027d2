#include "ServeListener.h"

#include "DevicePlayer.h"
#include "Failure.h"
#include "Finish.h"
#include "StrayBytes.h"

#include "RemoteAddress.h"
#include "TelnetComPort.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Answers waiting for the client beyond this hold the device's reading until it takes them.
constexpr qint64 MostAnswersWaiting = 64 * 1024;
// What a second client is told before it is let go, in the words serial servers use.
constexpr char InUse[] = "Port already in use\r\n";

// The address to listen on: the loopback address unless the URL names a host
// ("rfc2217://:3016" or "rfc2217://127.0.0.1:3016").
RemoteAddress listenAddress(const QString& url) {
    QString text = url;
    const int scheme = text.indexOf(QStringLiteral("://"));
    if (scheme > 0 && text.mid(scheme + 3).startsWith(':'))
        text.insert(scheme + 3, QStringLiteral("127.0.0.1"));
    QString why;
    const std::optional<RemoteAddress> address = RemoteAddress::parse(text, &why);
    if (!address)
        throw Failure::usage(QStringLiteral("serve: --listen %1").arg(why));
    return *address;
}

// The device for one client at a time, over Telnet with the COM-port option or bare TCP.
class Listener : public QObject {
public:
    Listener(const RemoteAddress& address, std::int32_t rate, Replies replies, LogWriter& log,
             DevicePlayer::Faults faults)
        : m_address(address)
        , m_rate(rate > 0 ? rate : 9600)
        , m_replies(std::move(replies))
        , m_log(log)
        , m_faults(faults) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { arrived(); });
        m_retry.setTimerType(Qt::PreciseTimer);
        if (faults.stray)
            m_stray = std::make_unique<StrayBytes>([this](std::uint8_t byte) {
                bool sent = false;
                if (m_player)
                    Finish::guarded([&] { sent = m_player->stray(byte); });
                return sent;
            });
        connect(&m_retry, &QTimer::timeout, this, [this] { retry(); });
        m_sinceLast.start();
        m_silence.setSingleShot(true);
        connect(&m_silence, &QTimer::timeout, this, [this] { silent(); });
    }

    void listen() {
        const QHostAddress host(m_address.host);
        if (host.isNull())
            throw Failure::usage(QStringLiteral("serve: --listen takes an address of this "
                                                "machine, not the name %1")
                                     .arg(m_address.host));
        if (!m_server.listen(host, m_address.port))
            throw Failure::port(QStringLiteral("serve: cannot listen on %1: %2")
                                    .arg(m_address.hostAndPort(), m_server.errorString()));
        m_log.note("listen", "listening on",
                   (telnet() ? QStringLiteral("rfc2217://") : QStringLiteral("socket://")) +
                       m_address.hostAndPort());
    }

private:
    bool telnet() const { return m_address.kind == RemoteAddress::Kind::Rfc2217; }

    void arrived() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            if (m_client) {
                // One client at a time, as a serial line has one far end.
                socket->write(InUse);
                socket->disconnectFromHost();
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                continue;
            }
            take(socket);
        }
    }

    void take(QTcpSocket* socket) {
        m_client = socket;
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_telnet = TelnetComPort(TelnetComPort::Role::Server);
        m_player = std::make_unique<DevicePlayer>(
            m_replies, m_log,
            [this](const std::uint8_t* data, std::size_t size) { return write(data, size); },
            m_faults);
        m_log.note("client", "client",
                   QStringLiteral("%1 port %2")
                       .arg(socket->peerAddress().toString())
                       .arg(socket->peerPort()));
        if (telnet())
            send(m_telnet.start());
        connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { left(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            if (m_player && m_player->waiting())
                m_retry.start(std::max(1, m_player->msUntilDue()));
        });
    }

    void left(QTcpSocket* socket) {
        if (socket != m_client)
            return;
        m_log.note("left", "client left", socket->peerAddress().toString());
        m_retry.stop();
        m_silence.stop();
        m_player.reset();
        m_client = nullptr;
        socket->deleteLater();
    }

    void send(const std::string& bytes) {
        if (m_client && !bytes.empty())
            m_client->write(bytes.data(), qint64(bytes.size()));
    }

    std::size_t write(const std::uint8_t* data, std::size_t size) {
        if (!m_client || m_client->state() != QAbstractSocket::ConnectedState)
            return size; // nobody to answer: the answer is lost with the client
        if (m_client->bytesToWrite() > MostAnswersWaiting)
            return 0;
        const char* bytes = reinterpret_cast<const char*>(data);
        if (telnet())
            send(m_telnet.escape(bytes, size));
        else
            m_client->write(bytes, qint64(size));
        return size;
    }

    void read() {
        if (!m_client || !m_player || m_player->waiting())
            return; // read once the answer is out: the client waits in the connection meanwhile
        const QByteArray got = m_client->read(MostAnswersWaiting);
        std::string data;
        if (telnet()) {
            TelnetComPort::Received received =
                m_telnet.receive(got.constData(), std::size_t(got.size()));
            send(received.reply);
            for (const TelnetComPort::Answer& command : received.answers)
                answer(command);
            data = std::move(received.data);
        } else {
            data.assign(got.constData(), std::size_t(got.size()));
        }
        if (data.empty())
            return;
        m_sinceLast.restart();
        Finish::guarded(
            [&] { m_player->received(std::vector<std::uint8_t>(data.begin(), data.end())); });
        played();
    }

    // A device on a TCP port has no line to set: it takes what the client asks and says so,
    // as a server in front of a device that takes every setting does.
    void answer(const TelnetComPort::Answer& command) {
        using T = TelnetComPort;
        if (!command.complete)
            return;
        switch (command.command) {
        case T::SetBaudRate:
            if (command.value != 0) {
                m_rate = std::int32_t(command.value);
                m_log.note("rate", "rate", QString::number(m_rate));
            }
            send(T::answerBaudRate(quint32(m_rate)));
            break;
        case T::SetDataSize:
            send(T::answer(T::SetDataSize, command.value ? std::uint8_t(command.value) : 8));
            break;
        case T::SetParity:
        case T::SetStopSize:
            send(T::answer(T::Command(command.command),
                           command.value ? std::uint8_t(command.value) : 1));
            break;
        case T::SetControl:
        case T::SetLineStateMask:
        case T::SetModemStateMask:
        case T::PurgeData:
            send(T::answer(T::Command(command.command), std::uint8_t(command.value)));
            break;
        default:
            break;
        }
    }

    void played() {
        if (!m_player)
            return;
        if (m_player->waiting()) {
            m_retry.start(std::max(1, m_player->msUntilDue()));
            return;
        }
        m_retry.stop();
        if (m_player->partial())
            m_silence.start(DevicePlayer::silenceMs(m_rate));
    }

    void retry() {
        if (!m_player)
            return m_retry.stop();
        Finish::guarded([&] { m_player->retry(); });
        played();
        if (!m_player->waiting() && m_client && m_client->bytesAvailable() > 0)
            read(); // what the client sent meanwhile
    }

    void silent() {
        if (!m_player || m_player->waiting())
            return;
        const int silenceMs = DevicePlayer::silenceMs(m_rate);
        if (m_sinceLast.elapsed() < silenceMs) {
            m_silence.start(int(silenceMs - m_sinceLast.elapsed()));
            return;
        }
        Finish::guarded([&] { m_player->silence(); });
    }

    RemoteAddress m_address;
    std::int32_t m_rate;
    Replies m_replies;
    LogWriter& m_log;
    DevicePlayer::Faults m_faults;
    std::unique_ptr<StrayBytes> m_stray; // with --stray: while a client is there
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    TelnetComPort m_telnet;
    std::unique_ptr<DevicePlayer> m_player;
    QElapsedTimer m_sinceLast;
    QTimer m_retry;
    QTimer m_silence;
};

} // namespace

int serveOnListener(const QString& url, std::int32_t rate, Replies replies, LogWriter& log,
                    DevicePlayer::Faults faults) {
    Listener listener(listenAddress(url), rate, std::move(replies), log, faults);
    listener.listen();
    return Finish::runUntilFinished();
}
