#pragma once

#include "RemoteAddress.h"
#include "SerialLine.h"
#include "TelnetComPort.h"

#include <QByteArray>

#include <deque>
#include <functional>
#include <optional>

class QTcpSocket;
class RemoteStream;

// The line of a port on a serial server, over TCP: rfc2217://HOST:PORT speaks Telnet with the
// COM-port option, so that the rate and the modem lines reach the server's device; socket://
// carries the bytes as they are and nothing else. What a read of the connection brings is one
// group of received bytes, as a read of the driver is for a local line.
class RemoteLine : public SerialLine {
    Q_OBJECT
public:
    // How long the connection, the Telnet negotiation and each answer of the server may take.
    static constexpr int AnswerTimeoutMs = 3000;

    explicit RemoteLine(QObject* parent = nullptr);
    ~RemoteLine() override;

    QIODevice* io() override;
    SerialHost::Handle handle() const override { return -1; }
    void setReadBufferSize(qint64 size) override;
    // `name` is the URL. Waits (serving the event loop) for the connection and, on rfc2217://,
    // for the negotiation and the server's answer to the rate; a quit of the application ends
    // the wait at once. Refused with the reason in words in hostError().
    bool open(const QString& name, qint32 rate) override;
    Refusal refusal() const override { return m_refusal; }
    HostError hostError() const override;
    void close() override;
    bool setRate(qint32 rate) override;
    qint32 rate() const override { return m_rate; }
    void assertModemLines() override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    bool setBreak(bool on) override;
    void purge(Direction direction) override;
    void clearFailure() override {}
    QIODevice* input() override;
    bool inputGrouped() const override { return true; }
    bool gone() const override { return m_gone; }

private:
    friend class RemoteStream;
    qint64 takeGroup(char* into, qint64 size);
    qint64 queued() const { return m_queued; }
    qint64 write(const char* bytes, qint64 count);
    qint64 bytesToWrite() const;

    void readConnection();
    void answered(const TelnetComPort::Answer& answer);
    void onDisconnected();
    void sendCommand(const std::string& command);
    // SET-CONTROL `value`, answered in turn; false on raw TCP.
    bool setControl(std::uint8_t value);
    // Serves the event loop until `done` holds, at most `ms`; false on a timeout or when the
    // application quits meanwhile (`m_interrupted`).
    bool waitUntil(const std::function<bool()>& done, int ms);
    bool refuse(Refusal refusal, const QString& why);
    bool negotiate(qint32 rate);
    bool connectedTo(const RemoteAddress& address);
    QString closedText() const;

    QTcpSocket* m_socket;
    RemoteStream* m_stream;
    TelnetComPort m_telnet;
    std::optional<RemoteAddress> m_address;
    QString m_url;
    Refusal m_refusal = Refusal::None;
    QString m_why;
    qint32 m_rate = 0;
    bool m_open = false;
    bool m_gone = false;
    bool m_interrupted = false;
    std::optional<quint32> m_rateAnswer;
    std::deque<std::uint8_t> m_controlsAsked; // SET-CONTROL values not answered yet
    bool m_controlsNoted = false;
    std::deque<QByteArray> m_groups; // received groups the port has not taken yet
    qint64 m_queued = 0;
    qint64 m_limit = 4096;
    QByteArray m_serverWords; // what the server sent before the line was open
};
