#pragma once

#include <QByteArray>
#include <QIODevice>

// A receive line in memory, read the way the port reads its device: the test feeds bytes in
// as the device would send them; readyRead comes from the event loop, once for everything fed
// since the reader last heard of it. Bytes fed "below" wait in a driver's queue under the line:
// they move up only when the reader asks (waitForReadyRead), at most `readLimit` at a time, as
// a tty hands over at most its line buffer per read.
class MemoryLine : public QIODevice {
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
};
