#pragma once

#include "RateChange.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>

#include <optional>

// A receive line in memory, read the way the port reads its device: the test feeds bytes in
// as the device would send them; readyRead comes from the event loop, once for everything fed
// since the reader last heard of it. Bytes fed "below" wait in a driver's queue under the line:
// they move up only when the reader asks (waitForReadyRead), at most `readLimit` at a time, as
// a tty hands over at most its line buffer per read.
// The send side is what a rate change drives: bytes handed over stay pending until the test lets
// the line transmit them, each at the rate the line runs at just then.
class MemoryLine : public QIODevice, public RateLine {
    Q_OBJECT
public:
    explicit MemoryLine(qint64 readLimit = 4096, QObject* parent = nullptr);

    void feed(const QByteArray& bytes);
    void feedBelow(const QByteArray& bytes);
    // From now on the line fetches from below by itself, as a serial port reads its driver, and
    // announces it, for as long as it holds fewer than `holdLimit` bytes; full, it leaves the
    // rest below until the reader has taken some or asks.
    void fetchBelowUpTo(qint64 holdLimit);
    // Not yet read: on the line, and below it.
    qint64 waiting() const { return m_bytes.size() + m_below.size(); }
    qint64 waitingBelow() const { return m_below.size(); }

    // A piece of what left the line, all at one rate.
    struct Sent {
        qint32 rate;
        QByteArray bytes;
    };
    // The rate the device runs at; nothing: it does not tell.
    void setRate(std::optional<qint32> rate) { m_rate = rate; }
    void refuseRate(qint32 rate) { m_refused.append(rate); }
    // Puts `count` pending bytes on the wire (all of them when negative).
    void transmit(qint64 count = -1);
    const QList<Sent>& sent() const { return m_sent; }
    QByteArray sentBytes() const;
    // The rates applied (refused ones too), in order.
    const QList<qint32>& ratesApplied() const { return m_applied; }

    std::optional<qint32> currentRate() const override { return m_rate; }
    qint64 outputPending() const override { return m_pending.size(); }
    bool applyRate(qint32 rate) override;
    void send(const char* bytes, qint64 count) override { m_pending.append(bytes, count); }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool waitForReadyRead(int msecs) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    void announce();
    void fetchBySelf();

    QByteArray m_bytes;
    QByteArray m_below;
    qint64 m_readLimit;
    bool m_announcing = false;
    qint64 m_holdLimit = 0; // 0: bytes below move up only when the reader asks
    bool m_fetchQueued = false;

    std::optional<qint32> m_rate = 9600;
    QList<qint32> m_refused;
    QList<qint32> m_applied;
    QByteArray m_pending;
    QList<Sent> m_sent;
};
