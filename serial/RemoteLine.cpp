/*
 * Runs a port on a serial server over one TCP connection, either as bare bytes or as Telnet with
 * the COM-port option. open() parses the address, connects and, for Telnet, negotiates the line;
 * only then does m_open let received bytes through to the port. Incoming data passes from the
 * socket through readConnection() into the queue of groups, which RemoteStream hands out one group
 * per read; outgoing data is escaped in write(). Steps that need an answer wait in waitUntil(), a
 * nested event loop in which the socket's handlers go on working. A failing open() leaves through
 * refuse(), which keeps the reason for hostError().
 */
#include "RemoteLine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <cstring>

// The line's bytes as the port reads and writes them: each read gives at most one received
// group, each write goes out escaped as the connection needs it.
class RemoteStream : public QIODevice {
public:
    explicit RemoteStream(RemoteLine* line)
        : QIODevice(line)
        , m_line(line) {}
    bool isSequential() const override { return true; }
    // Counts the queued groups together, so it can say more than the next read gives: with groups
    // of 5 and 3 bytes it says 8, and a read returns at most 5.
    qint64 bytesAvailable() const override {
        return m_line->queued() + QIODevice::bytesAvailable();
    }
    qint64 bytesToWrite() const override { return m_line->bytesToWrite(); }
    void announce() { emit readyRead(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        return m_line->takeGroup(data, maxSize);
    }
    qint64 writeData(const char* data, qint64 size) override { return m_line->write(data, size); }

private:
    RemoteLine* m_line;
};

RemoteLine::RemoteLine(QObject* parent)
    : SerialLine(parent)
    , m_socket(new QTcpSocket(this))
    , m_stream(new RemoteStream(this)) {
    connect(m_socket, &QTcpSocket::readyRead, this, &RemoteLine::readConnection);
    connect(m_socket, &QTcpSocket::disconnected, this, &RemoteLine::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // An error that leaves the socket connected is no loss of the line. One that ends the
        // connection may be reported by `disconnected` as well; onDisconnected() lets only the
        // first of them through.
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            onDisconnected();
    });
}

RemoteLine::~RemoteLine() {
    // Ends the connection at once, dropping unsent output, while the members that the socket's
    // handlers use still exist.
    m_socket->abort();
}

QIODevice* RemoteLine::io() {
    return m_stream;
}

QIODevice* RemoteLine::input() {
    return m_stream;
}

HostError RemoteLine::hostError() const {
    return {HostError::Kind::Other, m_why};
}

void RemoteLine::setReadBufferSize(qint64 size) {
    // Beyond this the connection is left unread, so that a flood waits in the network's own
    // buffers (and the server's), not in memory.
    m_limit = size;
    // The limit holds twice: for the socket's own buffer and for the queue of groups. The queue
    // may pass it by one read, since readConnection() tests it before reading: with a limit of
    // 4096 and 4000 bytes queued, a further 4096 still come in.
    m_socket->setReadBufferSize(size);
}

// The common way out of a failed open(): notes the reason, drops the connection and what it
// brought, and returns false so that the caller can return the call itself. m_open is cleared
// before the abort, because the socket's `disconnected` would otherwise be reported as failed().
// An empty `why` goes with a refused rate, where the Refusal says it all.
bool RemoteLine::refuse(Refusal refusal, const QString& why) {
    m_refusal = refusal;
    m_why = why;
    m_open = false;
    m_socket->abort();
    m_groups.clear();
    m_queued = 0;
    m_stream->close();
    return false;
}

// Serves the event loop until `done` holds, the connection ends or `ms` have passed; true only
// when `done` holds. User input is left waiting meanwhile, but timers and sockets are served, so
// other code on this thread can run before this returns. `done` should only look at state that the
// socket's handlers change, as it is called several times.
bool RemoteLine::waitUntil(const std::function<bool()>& done, int ms) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    bool timedOut = false;
    connect(&timeout, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // Whatever the socket says may be what was waited for.
    const auto look = [&] {
        if (done() || m_socket->state() == QAbstractSocket::UnconnectedState)
            loop.quit();
    };
    // Queued, so that `look` runs after readConnection() has digested the bytes and stored the
    // answers that `done` asks for.
    const QMetaObject::Connection a =
        connect(m_socket, &QTcpSocket::readyRead, &loop, look, Qt::QueuedConnection);
    const QMetaObject::Connection b = connect(m_socket, &QTcpSocket::connected, &loop, look);
    const QMetaObject::Connection c =
        connect(m_socket, &QTcpSocket::stateChanged, &loop, look, Qt::QueuedConnection);
    timeout.start(ms);
    // An application told to quit (a signal ended the run) ends every loop at once.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(a);
    disconnect(b);
    disconnect(c);
    if (done())
        return true;
    // Neither the time nor the connection ran out, so the loop was ended from outside. The flag
    // stays set until the next open(), and lets the callers tell an interruption from a server
    // that is silent.
    if (!timedOut && m_socket->state() != QAbstractSocket::UnconnectedState)
        m_interrupted = true;
    return false;
}

bool RemoteLine::connectedTo(const RemoteAddress& address) {
    m_socket->connectToHost(address.host, address.port);
    const bool connected = waitUntil(
        [this] { return m_socket->state() == QAbstractSocket::ConnectedState; }, AnswerTimeoutMs);
    if (connected)
        return true;
    const QString where = address.hostAndPort();
    // Tested before the socket's error: an interrupted attempt is still under way and has no error
    // of its own to report.
    if (m_interrupted)
        return refuse(Refusal::Failed,
                      QStringLiteral("%1: interrupted while connecting").arg(m_url));
    switch (m_socket->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return refuse(Refusal::Failed,
                      QStringLiteral("%1: connection refused by %2 (nothing listens on that port)")
                          .arg(m_url, where));
    case QAbstractSocket::HostNotFoundError:
        return refuse(Refusal::NotFound,
                      QStringLiteral("%1: no host %2 is known").arg(m_url, address.host));
    default:
        break;
    }
    // Still looking up the host or connecting when the time ran out; refuse() aborts the attempt.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        return refuse(Refusal::Failed,
                      QStringLiteral("%1: %2 does not answer (no connection within %3 s)")
                          .arg(m_url, where)
                          .arg(AnswerTimeoutMs / 1000));
    return refuse(
        Refusal::Failed,
        QStringLiteral("%1: cannot connect to %2: %3").arg(m_url, where, m_socket->errorString()));
}

// Clears what an earlier connection left before anything can fail, so that a refusal never shows
// an old reason or rate. `rate` 0 takes the rate the server has.
bool RemoteLine::open(const QString& name, qint32 rate) {
    m_refusal = Refusal::None;
    m_why.clear();
    m_url = name;
    m_open = false;
    m_gone = false;
    m_interrupted = false;
    m_rate = 0;
    m_rateAnswer.reset();
    m_controlsAsked.clear();
    m_controlsNoted = false;
    m_groups.clear();
    m_queued = 0;
    m_serverWords.clear();
    // What the two sides agreed on in Telnet holds for one connection only, so each starts with a
    // fresh state.
    m_telnet = TelnetComPort();
    QString why;
    m_address = RemoteAddress::parse(name, &why);
    if (!m_address)
        return refuse(Refusal::NotFound, why);
    // Refused before connecting, so the server sees nothing of the attempt.
    if (m_address->kind == RemoteAddress::Kind::Socket && rate != 0)
        return refuse(Refusal::RateRefused, QString()); // bare bytes carry no rate
    // Unbuffered, so that a read goes straight to takeGroup(): a read-ahead buffer in QIODevice
    // could run groups together.
    m_stream->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (!connectedTo(*m_address))
        return false;
    // Every byte as soon as it is written: a frame must not wait for the next one.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (m_address->kind == RemoteAddress::Kind::Rfc2217 && !negotiate(rate))
        return false;
    // From here on received bytes go to the port, and a lost connection is reported by failed()
    // instead of by open()'s result.
    m_open = true;
    return true;
}

QString RemoteLine::closedText() const {
    QString words = QString::fromUtf8(m_serverWords).trimmed();
    if (words.isEmpty())
        return QStringLiteral("%1: the server closed the connection").arg(m_url);
    return QStringLiteral("%1: the server closed the connection: \"%2\"").arg(m_url, words);
}

// Works in two rounds: first the server must agree to the COM-port option, then the line's
// settings are sent in one go and only the answer to the rate is waited for. The answers to the
// control settings may come later, even after open() has returned, and are dealt with in
// answered().
bool RemoteLine::negotiate(qint32 rate) {
    const QString where = m_address->hostAndPort();
    sendCommand(m_telnet.start());
    const bool answered = waitUntil(
        [this] { return m_telnet.comPort() != TelnetComPort::ComPort::Asked; }, AnswerTimeoutMs);
    // A server that admits one client tells the next one so, and hangs up.
    const auto closed = [this] {
        // The match is exact, lower case included; other wording makes it a plain failure with the
        // server's words in the text.
        const bool inUse = m_serverWords.contains("in use");
        return refuse(inUse ? Refusal::InUse : Refusal::Failed, closedText());
    };
    if (m_interrupted)
        return refuse(Refusal::Failed,
                      QStringLiteral("%1: interrupted while negotiating").arg(m_url));
    // Comes before the test of `answered`: a server that hung up has not answered either, and its
    // parting words tell the operator more than a timeout would.
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return closed();
    if (!answered)
        return refuse(Refusal::Failed,
                      QStringLiteral("the server does not offer RFC 2217 on %1 (no answer to the "
                                     "Telnet negotiation within %2 s); try socket://")
                          .arg(where)
                          .arg(AnswerTimeoutMs / 1000));
    if (m_telnet.comPort() == TelnetComPort::ComPort::Refused)
        return refuse(
            Refusal::Failed,
            QStringLiteral("the server does not offer RFC 2217 on %1; try socket://").arg(where));

    // The line as a local one is opened: the rate (0: the server's own, asked for), 8 data bits,
    // no parity, one stop bit, no flow control either way, DTR and RTS on.
    sendCommand(TelnetComPort::setBaudRate(quint32(rate)));
    sendCommand(TelnetComPort::command(TelnetComPort::SetDataSize, 8));
    sendCommand(TelnetComPort::command(TelnetComPort::SetParity, TelnetComPort::ParityNone));
    sendCommand(TelnetComPort::command(TelnetComPort::SetStopSize, TelnetComPort::StopOne));
    // Noted before it is sent, as for each control setting: answered() pairs the answers with this
    // queue in order.
    m_controlsAsked.push_back(TelnetComPort::ControlNoFlow);
    sendCommand(TelnetComPort::command(TelnetComPort::SetControl, TelnetComPort::ControlNoFlow));
    assertModemLines();
    const bool rateAnswered =
        waitUntil([this] { return m_rateAnswer.has_value(); }, AnswerTimeoutMs);
    if (m_interrupted)
        return refuse(Refusal::Failed,
                      QStringLiteral("%1: interrupted while negotiating").arg(m_url));
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return closed();
    if (!rateAnswered)
        return refuse(Refusal::Failed,
                      QStringLiteral("%1: the server did not answer SET-BAUDRATE within %2 s")
                          .arg(m_url)
                          .arg(AnswerTimeoutMs / 1000));
    // With `rate` 0 whatever the server answers is taken as the line's rate. Asked for 9600 and
    // answered 4800, the open fails.
    if (rate != 0 && *m_rateAnswer != quint32(rate))
        return refuse(Refusal::RateRefused, QString());
    m_rate = qint32(*m_rateAnswer);
    return true;
}

void RemoteLine::sendCommand(const std::string& command) {
    // Commands go out as they stand; passed through the escaping that write() gives to data, they
    // would reach the server as data.
    if (!command.empty())
        m_socket->write(command.data(), qint64(command.size()));
}

// Returns the caller's count, not the number of bytes put on the wire. Telnet doubles a byte of
// 255, so 3 bytes with one such among them go out as 4 while 3 is returned; QIODevice must not be
// told of more bytes than it gave.
qint64 RemoteLine::write(const char* bytes, qint64 count) {
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return count; // gone: the loss is told by the disconnection
    if (m_address && m_address->kind == RemoteAddress::Kind::Rfc2217) {
        const std::string out = m_telnet.escape(bytes, std::size_t(count));
        m_socket->write(out.data(), qint64(out.size()));
    } else {
        m_socket->write(bytes, count);
    }
    return count;
}

qint64 RemoteLine::bytesToWrite() const {
    // Counts what is on the wire's side: doubled bytes and Telnet commands are included, so it can
    // exceed what the port wrote.
    return m_socket->bytesToWrite();
}

// Turns what the socket holds now into at most one group. For Telnet the chunk is first split into
// replies to send, answers to earlier commands and the device's data; a chunk of pure negotiation
// leaves no data and announces nothing.
void RemoteLine::readConnection() {
    if (m_queued >= m_limit || m_socket->bytesAvailable() <= 0)
        return; // read again when the port has taken some
    const QByteArray got = m_socket->read(m_socket->bytesAvailable());
    QByteArray data;
    if (m_address && m_address->kind == RemoteAddress::Kind::Rfc2217) {
        const TelnetComPort::Received received =
            m_telnet.receive(got.constData(), std::size_t(got.size()));
        sendCommand(received.reply);
        for (const TelnetComPort::Answer& answer : received.answers)
            answered(answer);
        data = QByteArray(received.data.data(), qsizetype(received.data.size()));
    } else {
        data = got;
    }
    if (data.isEmpty())
        return;
    if (!m_open) {
        // Before the line is open the device's bytes belong to nobody; a server's words to a
        // client it turns away are kept for the message.
        if (m_serverWords.size() < 512)
            m_serverWords += data.left(512 - m_serverWords.size());
        return;
    }
    // Counted and queued before the announcement, since a handler may read from within it.
    m_queued += data.size();
    m_groups.push_back(data);
    m_stream->announce();
}

// Gives bytes of the oldest group only, so that two groups never run together. With groups of 5
// and 3 bytes and room for 4, three reads return 4, 1 and 3. An empty queue gives 0, which means
// nothing for now, not the end of the stream.
qint64 RemoteLine::takeGroup(char* into, qint64 size) {
    if (m_groups.empty())
        return 0;
    QByteArray& group = m_groups.front();
    const qint64 n = qMin(size, qint64(group.size()));
    std::memcpy(into, group.constData(), std::size_t(n));
    if (n == group.size())
        m_groups.pop_front();
    else
        group.remove(0, n);
    const bool wasFull = m_queued >= m_limit;
    m_queued -= n;
    // While the queue was full readConnection() left bytes in the socket, and the socket does not
    // announce those again. Falling below the limit therefore calls for a new read: with a limit
    // of 4096, going from 4200 to 4000 does. It is queued so that no new group is announced inside
    // the port's read.
    if (wasFull && m_queued < m_limit)
        QMetaObject::invokeMethod(this, &RemoteLine::readConnection, Qt::QueuedConnection);
    return n;
}

void RemoteLine::answered(const TelnetComPort::Answer& answer) {
    switch (answer.command) {
    case TelnetComPort::SetBaudRate:
        if (answer.complete)
            m_rateAnswer = answer.value;
        break;
    case TelnetComPort::SetControl: {
        if (m_controlsAsked.empty() || !answer.complete)
            break;
        // Answers carry no mark of the request they belong to, so the oldest open request is taken
        // as the one answered.
        const std::uint8_t asked = m_controlsAsked.front();
        m_controlsAsked.pop_front();
        // A server whose device has no modem lines (a pseudo-terminal) answers with the state it
        // has: no failure, but the operator should know the lines are not as asked.
        if (answer.value != asked && !m_controlsNoted) {
            // One notice per connection is enough; open() arms it again.
            m_controlsNoted = true;
            emit notice(QStringLiteral("%1: the server did not set the control lines as asked "
                                       "(SET-CONTROL %2 answered %3); going on")
                            .arg(m_url)
                            .arg(asked)
                            .arg(answer.value));
        }
        break;
    }
    default:
        break;
    }
}

void RemoteLine::onDisconnected() {
    // Before m_open is set, open() itself reports the loss, and close() clears m_open first so
    // that an intended end is not reported. m_gone keeps failed() to one for each open().
    if (!m_open || m_gone)
        return;
    m_gone = true;
    emit failed();
}

void RemoteLine::close() {
    m_open = false;
    m_groups.clear();
    m_queued = 0;
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        // Handed to the host at once: nothing of this program waits for it after the close.
        m_socket->flush();
        m_socket->disconnectFromHost();
    }
    // disconnectFromHost() keeps the socket closing in the background while output is left. The
    // abort ends that, and drops what the host did not take in the flush; it also ends an attempt
    // that was still connecting.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    m_stream->close();
}

// Waits for the server's answer in a nested event loop, for at most AnswerTimeoutMs. Bare TCP can
// only agree to 0, leaving the rate alone. Without an answer m_rate stays as it was.
bool RemoteLine::setRate(qint32 rate) {
    if (!m_address || m_address->kind == RemoteAddress::Kind::Socket)
        return rate == 0;
    if (rate == 0)
        return true; // the server keeps its rate
    // The answer from the negotiation or an earlier change is still here and would end the wait at
    // once.
    m_rateAnswer.reset();
    sendCommand(TelnetComPort::setBaudRate(quint32(rate)));
    m_socket->flush();
    if (!waitUntil([this] { return m_rateAnswer.has_value(); }, AnswerTimeoutMs))
        return false;
    if (*m_rateAnswer != quint32(rate)) {
        // The server chose another rate: asked for 19200 and answered 9600, the call fails but
        // m_rate follows the server.
        m_rate = qint32(*m_rateAnswer);
        return false;
    }
    m_rate = rate;
    return true;
}

void RemoteLine::assertModemLines() {
    if (!m_address || m_address->kind != RemoteAddress::Kind::Rfc2217 ||
        m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Both are queued in the order in which they are sent below; swapped, each answer would be
    // compared with the wrong request.
    m_controlsAsked.push_back(TelnetComPort::ControlDtrOn);
    m_controlsAsked.push_back(TelnetComPort::ControlRtsOn);
    sendCommand(TelnetComPort::command(TelnetComPort::SetControl, TelnetComPort::ControlDtrOn));
    sendCommand(TelnetComPort::command(TelnetComPort::SetControl, TelnetComPort::ControlRtsOn));
}

// True means that the request was sent, not that the line has changed: a differing answer shows up
// later, as a notice from answered().
bool RemoteLine::setControl(std::uint8_t value) {
    if (!m_address || m_address->kind != RemoteAddress::Kind::Rfc2217 ||
        m_socket->state() != QAbstractSocket::ConnectedState)
        return false; // raw TCP carries no control lines
    m_controlsAsked.push_back(value);
    sendCommand(TelnetComPort::command(TelnetComPort::SetControl, value));
    return true;
}

bool RemoteLine::setDtr(bool on) {
    return setControl(on ? TelnetComPort::ControlDtrOn : TelnetComPort::ControlDtrOff);
}

bool RemoteLine::setRts(bool on) {
    return setControl(on ? TelnetComPort::ControlRtsOn : TelnetComPort::ControlRtsOff);
}

bool RemoteLine::setBreak(bool on) {
    return setControl(on ? TelnetComPort::ControlBreakOn : TelnetComPort::ControlBreakOff);
}

void RemoteLine::purge(Direction direction) {
    // The groups waiting here are dropped for bare TCP too; the rest needs a server that
    // understands Telnet commands.
    if (direction != Direction::Output) {
        m_groups.clear();
        m_queued = 0;
    }
    if (!m_address || m_address->kind != RemoteAddress::Kind::Rfc2217 ||
        m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // The server's own buffers: its receive buffer holds what the device sent, its transmit
    // buffer what is on its way to the device.
    const std::uint8_t which = direction == Direction::Input    ? TelnetComPort::PurgeReceive
                               : direction == Direction::Output ? TelnetComPort::PurgeTransmit
                                                                : TelnetComPort::PurgeBoth;
    // Travels behind the data already written to the socket, so the server has received that data
    // before it purges.
    sendCommand(TelnetComPort::command(TelnetComPort::PurgeData, which));
}
