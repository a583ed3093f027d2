#pragma once

#include "LogTime.h"
#include "SerialHost.h"

#include <QIODevice>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// The line under the port: the device's bytes as a QIODevice, and the few line controls the port
// needs. A line always runs 8 data bits, no parity, one stop bit and no flow control of any kind,
// so that every byte passes both ways. One kind per host: Qt SerialPort's port where Qt has one,
// the host's own overlapped communications calls on Windows.
class SerialLine : public QObject {
    Q_OBJECT
public:
    // Why an open failed.
    enum class Refusal {
        None,
        NotFound,    // no such device
        InUse,       // the host says another program holds the device
        Denied,      // the host refused, for a reason it does not tell apart from a holder
        RateRefused, // the device does not run at the rate asked
        RateUnknown, // rate 0, and the device does not tell its rate
        Failed,      // another failure of the host: hostError()
        NotSerial,   // what the name opens is no serial port (a file, a folder, NUL)
    };
    enum class Direction { Input, Output, Both };

    // The line of this host.
    static std::unique_ptr<SerialLine> make();

    explicit SerialLine(QObject* parent = nullptr)
        : QObject(parent) {}

    // The line's bytes: read, write, readyRead, bytesAvailable, bytesToWrite, waitForReadyRead.
    virtual QIODevice* io() = 0;
    // The host's handle of the open device, for the questions of SerialHost.
    virtual SerialHost::Handle handle() const = 0;

    // The line keeps at most `size` received bytes of its own; the rest wait in the driver.
    virtual void setReadBufferSize(qint64 size) = 0;
    // Opens the device `name` for reading and writing, alone, at `rate` (0: the rate the device
    // runs at). False with refusal() (and hostError()) set; the line is then closed.
    virtual bool open(const QString& name, qint32 rate) = 0;
    virtual Refusal refusal() const = 0;
    virtual HostError hostError() const = 0;
    // Discards what waits in both directions, so that the close never waits on a stalled line,
    // and closes the device.
    virtual void close() = 0;

    // False when the device refuses the rate; the line then keeps its earlier one.
    virtual bool setRate(qint32 rate) = 0;
    // The rate last set on the line.
    virtual qint32 rate() const = 0;
    // DTR and RTS on. A device without modem lines (a pseudo-terminal) is no error.
    virtual void assertModemLines() = 0;
    // One modem line on or off (many boards reset on DTR, a bootloader is strapped by RTS), or
    // the break condition held or let go. False when the line has no such control (a
    // pseudo-terminal, raw TCP); nothing else is touched then.
    virtual bool setDtr(bool on) {
        (void)on;
        return false;
    }
    virtual bool setRts(bool on) {
        (void)on;
        return false;
    }
    virtual bool setBreak(bool on) {
        (void)on;
        return false;
    }
    // Discards what waits in the line and in the driver.
    virtual void purge(Direction direction) = 0;

    // Forgets a failure told by `failed`, so that the line reads on.
    virtual void clearFailure() = 0;
    // Hands what io() holds for writing to the driver now, as far as it takes it without
    // waiting, rather than at the event loop's next turn; false when this line leaves it to the
    // loop.
    virtual bool pushOutput() { return false; }

    // For the opens from now on: read the device on a thread of the line's own, through a handle
    // of its own on `device` (this program's handle on the same device, open for at least as
    // long as the line), and hand the groups over paced at `pacingMs` (see LineReceiver); the
    // line's own handle then only writes. A negative `device` or `pacingMs`: read on this thread.
    // False when this line cannot; it then reads on this thread.
    virtual bool readThrough(SerialHost::Handle device, int pacingMs) {
        return device < 0 && pacingMs < 0;
    }
    // Received bytes as the port takes them in: io() itself, unless the line reads on a thread of
    // its own; then a device whose every read is one group, as the driver delivered it.
    virtual QIODevice* input() { return io(); }
    virtual bool inputGrouped() const { return false; }
    // After `failed`: true when the device is gone for good (unplugged, far end hung up, the
    // connection to a serial server lost).
    virtual bool gone() const { return SerialHost::hungUp(handle()); }
    // Bytes that input() has read from the device and holds for the port: read already, but not
    // yet taken in.
    virtual qint64 inputHeld() { return input()->bytesAvailable(); }
    // When the bytes of the last read of input() were read from the device (LogTime's
    // milliseconds): now, unless input() reads the device ahead of the port.
    virtual std::int64_t inputReadTime() const { return LogTime::now(); }
    // Bytes received that the port has not taken in yet, counted down to the driver's queue;
    // nothing when the line cannot see them all (a reader that takes bytes from the driver
    // ahead of the port, a serial server's connection).
    virtual std::optional<qint64> inputWaiting() { return std::nullopt; }

signals:
    // A read of the device failed: the device may be gone (gone() tells).
    void failed();
    // Something the operator should know that is no failure (said once for an open).
    void notice(const QString& text);
    // A paced hand-over of received groups (see readThrough) has been taken in and handled.
    void pacedHandOver();
};
