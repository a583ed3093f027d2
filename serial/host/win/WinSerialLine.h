#pragma once

#include "SerialLine.h"

class OverlappedComDevice;

// The line on Windows: a COM port opened alone (as Windows opens them) for overlapped I/O, with
// its DCB at 8 data bits, no parity, one stop bit, binary, no flow control of any kind (no
// XON/XOFF, no CTS or DSR handshake, DSR ignored), DTR and RTS on, null bytes kept; reads end
// with what has come in; the queues of the driver at 4096 bytes each.
class WinSerialLine : public SerialLine {
    Q_OBJECT
public:
    explicit WinSerialLine(QObject* parent = nullptr);
    ~WinSerialLine() override;

    QIODevice* io() override;
    SerialHost::Handle handle() const override;
    void setReadBufferSize(qint64 size) override;
    bool open(const QString& name, qint32 rate) override;
    Refusal refusal() const override { return m_refusal; }
    HostError hostError() const override { return m_hostError; }
    void close() override;
    bool setRate(qint32 rate) override;
    qint32 rate() const override { return m_rate; }
    void assertModemLines() override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    bool setBreak(bool on) override;
    void purge(Direction direction) override;
    void clearFailure() override;

private:
    bool refuse(Refusal refusal, unsigned long error);

    OverlappedComDevice* m_device;
    qint32 m_rate = 0;
    Refusal m_refusal = Refusal::None;
    HostError m_hostError;
};
