#include "BridgeCommand.h"

#include "Failure.h"
#include "Finish.h"
#include "LogWriter.h"
#include "PortOpening.h"

#include "Exception.h"
#include "PseudoTerminal.h"
#include "RemoteAddress.h"
#include "TSerialPort.h"

#include <QTimer>

#include <memory>
#include <vector>

namespace {

// How often the far end's rate is looked at: a pseudo-terminal tells its master side nothing of
// a change of its settings, so the bridge looks, well within a rate change's own pause.
constexpr int RateLookMs = 10;
// How often a lost server is tried again.
constexpr int ReconnectMs = 1000;

struct BridgeOptions {
    QString url;
    QString link;
};

BridgeOptions parse(const OptionValues& values) {
    BridgeOptions options;
    options.link = values.text("link");
    for (const QString& operand : values.operands()) {
        if (options.url.isEmpty() && !operand.startsWith('-'))
            options.url = operand;
        else
            unknownArgument("bridge", operand);
    }
    if (options.url.isEmpty())
        throw Failure::usage("bridge: no serial server given (bridge rfc2217://HOST:PORT or "
                             "socket://HOST:PORT)");
    QString why;
    if (!RemoteAddress::parse(options.url, &why))
        throw Failure::usage(QStringLiteral("bridge: %1").arg(why));
    return options;
}

// One side of the bridge for one connection: the server's port, and the pseudo-terminal whose
// far end a port (the window's) opens. The pseudo-terminal lives exactly as long as the
// connection, so that a lost server hangs it up as an unplugged adapter would.
class Bridge : public QObject {
public:
    Bridge(const BridgeOptions& options, const CommonOptions& common, LogWriter& log)
        : m_options(options)
        , m_common(common)
        , m_log(log)
        , m_telnet(RemoteAddress::parse(options.url)->kind == RemoteAddress::Kind::Rfc2217) {
        m_rateLook.setInterval(RateLookMs);
        connect(&m_rateLook, &QTimer::timeout, this, [this] { followRate(); });
        m_retry.setSingleShot(true);
        m_retry.setInterval(ReconnectMs);
        connect(&m_retry, &QTimer::timeout, this,
                [this] { Finish::guarded([this] { connect_(); }); });
        m_pushMore.setInterval(1);
        connect(&m_pushMore, &QTimer::timeout, this, [this] { toServer(); });
    }

    // The first connection: a failure ends the run, as an open does.
    void start() { connect_(/*first=*/true); }

private:
    void connect_(bool first = false) {
        CommonOptions common = m_common;
        common.port = m_options.url;
        // The rate the far end's port will ask for comes from the far end: begin with the
        // pseudo-terminal's own (9600), which a port opening at 9600 does not change.
        common.baud = m_telnet ? 9600 : 0;
        common.baudGiven = false;
        std::unique_ptr<TSerialPort> port;
        try {
            port = openPort(common, "bridge");
        } catch (const Failure& failure) {
            if (first || Finish::isFinishing())
                throw;
            m_retry.start();
            return;
        }
        m_port = std::move(port);
        // The port's own loss handler ends the run; a bridge goes on and tries again.
        disconnect(m_port.get(), &TSerialPort::PortLost, nullptr, nullptr);
        connect(m_port.get(), &TSerialPort::PortLost, this, [this](const QString&) { lost(); });
        connect(m_port.get(), &TSerialPort::RateRefused, this, [this](const QString& message) {
            Finish::printError(message);
            m_log.note("refused", "rate refused", message);
        });
        connect(m_port.get(), &TSerialPort::TriggerAvail, this,
                [this](TSerialPort* p, quint16 count) {
                    QByteArray bytes(count, Qt::Uninitialized);
                    for (char& byte : bytes)
                        byte = char(p->ReceiveByte());
                    if (m_pty)
                        m_pty->write(bytes);
                });
        makePty();
        m_log.note("connected", "connected to", m_options.url);
    }

    void makePty() {
        m_pty = std::make_unique<PseudoTerminal>();
        QString error;
        if (!m_pty->open(&error))
            throw Failure::port(QStringLiteral("bridge: no pseudo-terminal: %1").arg(error));
        m_pty->watchFlushes();
        // Started through sudo (for a link in /dev): the far end is for the operator who asked.
        bool sudoUser = false;
        bool sudoGroup = false;
        const quint32 userId = qEnvironmentVariable("SUDO_UID").toUInt(&sudoUser);
        const quint32 groupId = qEnvironmentVariable("SUDO_GID").toUInt(&sudoGroup);
        if (sudoUser && sudoGroup && !m_pty->handOver(userId, groupId, &error))
            throw Failure::port(QStringLiteral("bridge: %1").arg(error));
        if (!m_options.link.isEmpty() && !m_pty->linkAt(m_options.link, &error))
            throw Failure::port(QStringLiteral("bridge: %1").arg(error));
        m_rate = m_pty->farEndRate().value_or(0);
        connect(m_pty.get(), &PseudoTerminal::readyRead, this, [this] { toServer(); });
        m_rateLook.start();
        m_log.note("pty", "far end", m_pty->farEndPath());
        if (!m_pty->linkPath().isEmpty())
            m_log.note("link", "linked at", m_pty->linkPath());
    }

    // What the far end's port sent goes to the server, as far as the port's buffer takes it;
    // the rest waits in the pseudo-terminal, which holds its far end up meanwhile.
    void toServer() {
        if (!m_pty || !m_port || m_port->state() != TSerialPort::State::Open)
            return;
        followRate(); // a rate set before the bytes applies to them
        if (!m_waiting.isEmpty() || m_port->OutFree() > 0) {
            if (m_waiting.isEmpty())
                m_waiting = m_pty->read(m_port->OutFree());
            qsizetype sent = 0;
            while (sent < m_waiting.size() && m_port->OutFree() > 0)
                m_port->SendByte(std::uint8_t(m_waiting[sent++]));
            m_waiting.remove(0, sent);
        }
        purgeAsTheFarEndDid();
        const bool held = !m_waiting.isEmpty();
        m_pty->setReading(!held);
        if (held)
            m_pushMore.start();
        else
            m_pushMore.stop();
    }

    void purgeAsTheFarEndDid() {
        const unsigned flushes = m_pty->takeFlushes();
        if (!flushes)
            return;
        // The far end's input is what the server's device sent; its output what goes there.
        m_port->PurgeLine(flushes & PseudoTerminal::FlushedInput,
                          flushes & PseudoTerminal::FlushedOutput);
    }

    void followRate() {
        if (!m_pty || !m_port || m_port->state() != TSerialPort::State::Open)
            return;
        const qint32 rate = m_pty->farEndRate().value_or(m_rate);
        if (rate == m_rate || rate <= 0)
            return;
        m_rate = rate;
        if (!m_telnet) {
            if (!m_rateNoted)
                Finish::printError(QStringLiteral("bridge: %1 carries no line rate; the far end's "
                                                  "rate %2 does not reach the device")
                                       .arg(m_options.url)
                                       .arg(rate));
            m_rateNoted = true;
            return;
        }
        try {
            m_port->setBaud(rate);
        } catch (const Exception& error) {
            Finish::printError(QString::fromStdString(error.what()));
        }
    }

    void lost() {
        // The far end's port sees its device vanish, and shows it once; the bridge tries the
        // server again, and links a new pseudo-terminal once it answers.
        m_rateLook.stop();
        m_pushMore.stop();
        m_waiting.clear();
        m_pty.reset();
        m_log.note("disconnected", "disconnected from", m_options.url);
        Finish::printError(QStringLiteral("%1 was disconnected; trying again").arg(m_options.url));
        m_port.release()->deleteLater(); // its signal is still being delivered
        m_retry.start();
    }

    BridgeOptions m_options;
    CommonOptions m_common;
    LogWriter& m_log;
    bool m_telnet;
    std::unique_ptr<TSerialPort> m_port;
    std::unique_ptr<PseudoTerminal> m_pty;
    QByteArray m_waiting; // read from the far end, not yet taken by the port
    qint32 m_rate = 0;
    bool m_rateNoted = false;
    QTimer m_rateLook;
    QTimer m_retry;
    QTimer m_pushMore;
};

} // namespace

int bridgeCommand(const CommonOptions& common, const OptionValues& values) {
    const BridgeOptions options = parse(values);
    if (!common.port.isEmpty())
        throw Failure::usage("bridge: the serial server is its operand; it goes without --port");
    if (common.baudGiven)
        throw Failure::usage("bridge: the rate is the far end's to set; it goes without --baud");
    LogWriter log(common.json, common.logFile);
    Bridge bridge(options, common, log);
    bridge.start();
    return Finish::runUntilFinished();
}
