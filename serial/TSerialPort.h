#pragma once

#include "LineFacts.h"
#include "PortDirectory.h"
#include "ReceivePump.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The serial port that carries the command frames: 8 data bits, no parity, one stop bit, no
// flow control of any kind, raw bytes both ways, DTR and RTS asserted while open. Everything runs
// on the thread that owns it, driven by the event loop; nothing here blocks for long.
class TSerialPort : public QObject {
    Q_OBJECT
public:
    enum class State { NotOpen, Open, Closing };

    static constexpr std::int32_t DefaultBaud = 19200;
    static constexpr int DefaultQueueSize = LineFacts::QueueSize;     // InSize and OutSize
    static constexpr int ReceiveBufferSize = LineFacts::LargestGroup; // largest Count

    // Asks the operator for a port among `ports`; nothing when the operator declines. May throw
    // (OK on an empty list is an EConvertError). The window hands in its prompt; without one,
    // opening with no port chosen fails as if the operator had declined.
    using PortPrompt = std::function<std::optional<quint16>(const QList<PortEntry>& ports)>;

    explicit TSerialPort(QObject* parent = nullptr);
    ~TSerialPort() override; // closes the port if it is open

    std::int32_t Baud() const;
    // Stores the rate and returns at once. On an open port the change then runs on its own:
    // the output queued before it leaves at the old rate (for at most the time it needs there,
    // plus a margin), the line is quiet for 18 characters at the old rate (at most a second),
    // then the new rate applies and DTR and RTS are asserted again. A rate the device runs at
    // already leaves the line alone; 0 keeps the device's rate. While a change is in flight a
    // new rate is only stored; the last one stored follows when the change ends. A negative
    // rate throws at once; a rate the device refuses when it is applied is told by RateRefused.
    // Either way the line keeps its earlier rate and the stored rate keeps `baud`.
    void setBaud(std::int32_t baud);
    // True from a rate change's start until its new rate is applied or refused (RateApplied,
    // RateRefused): a caller that waits for the new rate knows whether one is coming.
    bool changingRate() const;

    quint16 ComNumber() const;
    void setComNumber(quint16 number);
    bool PromptForPort() const;
    void setPromptForPort(bool prompt);
    bool AutoOpen() const;
    void setAutoOpen(bool autoOpen);
    int InSize() const;
    int OutSize() const;

    // True while open and while closing.
    bool Open() const;
    // true: opens port ComNumber (asking first when it is 0) or throws an exception of the
    // ESerialException family, EConvertError or EInOutError, leaving the port not open.
    // false: discards queued output and unread input, closes; does nothing when not open.
    // An open stopped before it has the device (closed meanwhile, or the application told to
    // quit while it waits) returns with the port not open, and no exception.
    void setOpen(bool open);
    State state() const;

    // Queues one byte without waiting. Not open: ECommNotOpen. No room: EOutputBufferTooSmall.
    // Closing: does nothing. During a rate change the byte waits behind the output queued
    // before the change and leaves at the new rate.
    void SendByte(std::uint8_t value);
    // Hands the queued bytes to the driver now, as far as it takes them without waiting, instead
    // of at the event loop's next turn: a rig that waits for the answer saves a wake-up. Bytes
    // held behind a rate change stay held. False when not open or when the line leaves its
    // output to the loop (the bytes then go as ever).
    bool pushOutput();
    // Free places in the output buffer (0 when not open).
    int OutFree() const;
    // Bytes handed to the port that have not left the machine yet, as far as the host tells:
    // the port's own queue, those held behind a rate change, and the driver's (0 when not open).
    qint64 OutputPending() const;
    // Discards what waits on the line's side: the device's (or a serial server's) received bytes
    // not yet read, the output not yet sent, or both. Nothing when not open.
    void PurgeLine(bool input, bool output);
    // The rate the line runs at now, as the device reports it (0 when not open).
    qint32 LineRate() const;
    // DTR or RTS alone on or off, or the break condition held or let go, at once (a rate change
    // asserts DTR and RTS again, as ever). False when not open or the line has no such control
    // (a pseudo-terminal has no modem lines, raw TCP no controls).
    bool setDtr(bool on);
    bool setRts(bool on);
    bool setBreak(bool on);
    // The oldest unread byte. Not open: ECommNotOpen. None unread: EBufferIsEmpty. Closing: 0.
    // The open case is kept inline.
    std::uint8_t ReceiveByte() {
        if (m_pump.running() && !m_pump.empty())
            return m_pump.take();
        return receiveWhenNotReady();
    }
    // The next `count` bytes into `out`, as `count` calls of ReceiveByte() give them, in one
    // copy: a handler stores its whole group this way. Where ReceiveByte() would fail at a
    // byte, this fails there too, the bytes before it read and consumed.
    void ReceiveBytes(std::uint8_t* out, std::size_t count) {
        std::size_t n = m_pump.running() ? m_pump.takeInto(out, count) : 0;
        for (; n < count; ++n)
            out[n] = receiveWhenNotReady();
    }
    // When the oldest unread byte was read from the device (LogTime's milliseconds; now when none
    // is unread): a notification's bytes may wait for their hand-over, and a log keeps when they
    // came, not when they were handed over.
    std::int64_t ReadTime() const;

    // Bytes read from the device that no notification has announced yet (a slow line's groups
    // waiting for their hand-over); 0 when not open.
    qint64 readNotAnnounced() const;
    // Bytes received that no handler has read yet: unread, held by the line, or still in the
    // driver. Nothing when the port cannot see them all (not open, a serial server, a line read
    // on a thread of its own). Looking takes nothing in: a handler may look while it runs.
    std::optional<qint64> receivedNotRead() const;
    // Raises now, each group its own notification as ever, the notifications for everything read
    // from the device so far, so that what was read before the caller's next step (an operator's
    // input) is handled before it. Does nothing while a handler of TriggerAvail runs, or when
    // not open.
    void announceRead();

    void setPortDirectory(std::shared_ptr<const PortDirectory> directory);
    const PortDirectory& portDirectory() const;
    void setPortPrompt(PortPrompt prompt);
    // How received groups reach this thread, from the next open on. 0 or more: the device is
    // read on a thread of the port's own where the host allows it, and each group the driver
    // delivers is still a notification of its own; the first after a quiet spell is handed over
    // at once, and while a slow line keeps sending its groups are handed over together at most
    // once in `ms` (each still its own notification), so that this thread wakes for a few of
    // them, not for each. A fast line (a flood) is read by this thread itself while the driver
    // has bytes. Negative (the default): the port reads on this thread, taking in what has come
    // whenever the loop gets to it.
    void setReceivePacing(int ms);

signals:
    // Received bytes are waiting: Count (1..ReceiveBufferSize) unread bytes. No further bytes are
    // taken in and no further notification is raised until the handlers have returned.
    void TriggerAvail(TSerialPort* CP, quint16 Count);
    // The device went away (unplugged, far end hung up). The port is already closed; ComNumber
    // is kept so that the next open tries the same port. `message` names the port.
    void PortLost(const QString& message);
    // The device refused the rate of a change in flight; the line keeps its earlier rate.
    // `message` is what a refusal at once would have thrown.
    void RateRefused(const QString& message);
    // A change has ended with `rate` on the line (a rate the line ran at already starts none).
    void RateApplied(qint32 rate);
    // A slow line's groups held for the pacing (setReceivePacing) have been handed over, each as
    // its own TriggerAvail, and every handler has returned: once a pacing interval while a
    // steady stream lasts, so that a window can draw what they logged in the same turn of its
    // loop instead of waking again for its own frame.
    void PacedHandOver();
    // The line tells something that is no failure (a serial server that keeps its modem lines
    // as they are); the port stays open.
    void LineNotice(const QString& message);

private:
    std::uint8_t receiveWhenNotReady() const;

    // Runs while the port is open. Held here, not in `d`, so that a handler's reads stay inline;
    // declared first, so that it goes last, after the line it reads.
    ReceivePump m_pump;
    struct Private;
    std::unique_ptr<Private> d;
};
