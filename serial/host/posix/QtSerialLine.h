/*
 * Drives a serial line through QSerialPort, with an optional second path for input. When
 * readThrough() names a usable handle before open(), a LineReceiver reads from it and the port
 * only writes; otherwise the port does both.
 */
#pragma once

#include "SerialLine.h"

class LineReceiver;
class QSerialPort;

// The line as Qt SerialPort drives it: the port is the line's QIODevice itself.
class QtSerialLine : public SerialLine {
    Q_OBJECT
public:
    explicit QtSerialLine(QObject* parent = nullptr);

    QIODevice* io() override;
    SerialHost::Handle handle() const override;
    void setReadBufferSize(qint64 size) override;
    bool open(const QString& name, qint32 rate) override;
    Refusal refusal() const override { return m_refusal; }
    // Stays empty: refusal() alone carries the reason an open failed.
    HostError hostError() const override { return {}; }
    void close() override;
    bool setRate(qint32 rate) override;
    qint32 rate() const override;
    void assertModemLines() override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    bool setBreak(bool on) override;
    void purge(Direction direction) override;
    void clearFailure() override;
    bool pushOutput() override;
    bool readThrough(SerialHost::Handle device, int pacingMs) override;
    QIODevice* input() override;
    bool inputGrouped() const override;
    qint64 inputHeld() override;
    std::int64_t inputReadTime() const override;
    std::optional<qint64> inputWaiting() override;

private:
    QSerialPort* m_port;
    LineReceiver* m_receiver;
    // Takes effect at the next open(); -1 leaves reading to the port. A negative pacing passed to
    // readThrough() also resets it to -1.
    SerialHost::Handle m_readThrough = -1;
    int m_pacingMs = -1;
    // Reset at the start of each open(), so it describes the latest attempt.
    Refusal m_refusal = Refusal::None;
};
