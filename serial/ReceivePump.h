#pragma once

#include "LineFacts.h"
#include "ReceiveBuffer.h"

#include <QObject>

#include <cstdint>
#include <functional>

class QIODevice;

// Moves received bytes from a source device into the port's receive buffer and announces them:
// - everything that has come in by the time the pump runs is announced in one notification;
// - bytes a handler leaves unread stay, in order, and are counted again with newer ones, in a
//   notification raised only when newer ones come;
// - while a handler runs (also inside a message box's nested loop) nothing is taken in and no
//   further notification is raised, so the handler's Count stays exactly what is unread;
// - a full buffer takes nothing more in until the handler has read some; meanwhile the bytes
//   wait in the source (and below it, in the driver), not in memory.
// The source only needs to be a readable QIODevice that says readyRead, so the same rules hold
// on a serial port and on a device in memory.
class ReceivePump : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t DefaultCapacity = LineFacts::LargestGroup;

    // `capacity` must be a power of two, at most 32768 (a Count is 16 bits wide). The source may
    // be given later (setSource), before the pump starts.
    explicit ReceivePump(QIODevice* source, std::size_t capacity = DefaultCapacity,
                         QObject* parent = nullptr);

    // Tells whether the layer under the source (a driver's queue) holds bytes that the source
    // has not read up yet. The pump then asks the source to read again at once, so that a burst
    // larger than one read of the source still reaches the handler as one notification.
    void setWaitingBelow(std::function<bool()> waitingBelow);
    // Reads `source` from now on (the pump is stopped meanwhile). A grouped source hands over one
    // group per read, as the driver delivered it: each becomes a notification of its own, never
    // run together with the next, and the groups that wait are announced one after the other
    // in one pass of the loop.
    void setSource(QIODevice* source, bool grouped = false);
    // The source fetches from below by itself (and says readyRead) until it holds `limit` bytes,
    // and only then leaves bytes waiting below. With a limit the pump asks below only once it has
    // seen the source that full, not after every read: a device answering in small groups then
    // costs no driver query per group. 0 (the default): the source never fetches by itself.
    void setSourceLimit(qint64 limit) { m_sourceLimit = limit; }
    // When the bytes of the source's last read were read from the device (LogTime's
    // milliseconds): a source that reads the device ahead of the pump knows. Without it, a read
    // of the source counts as a read of the device then.
    void setReadTime(std::function<std::int64_t()> readTime);

    // Begins taking in, with nothing unread. stop() forgets what is unread and takes nothing
    // more in; a notification being handled then ends with no further one.
    void start();
    void stop();
    bool running() const { return m_running; }

    std::size_t capacity() const { return m_buffer.capacity(); }
    std::size_t unread() const { return m_buffer.size(); }
    bool empty() const { return m_buffer.empty(); }
    // The oldest unread byte, consumed. The caller checks !empty().
    std::uint8_t take() {
        if (m_buffer.full())
            queueTakeIn(); // room again: fetch what waits in the source
        return m_buffer.take();
    }
    // The oldest `count` unread bytes (all there are when fewer) to `out`, consumed; returns how
    // many.
    std::size_t takeInto(std::uint8_t* out, std::size_t count) {
        if (count > 0 && m_buffer.full())
            queueTakeIn(); // room again: fetch what waits in the source
        return m_buffer.takeInto(out, count);
    }

    // When the oldest unread byte was read from the device; 0 when none is unread.
    std::int64_t oldestReadTime() const { return m_buffer.oldestReadTime(); }

    // Takes in and announces now, each group its own notification as ever, the `held` bytes
    // that the source has read from the device already, and what it reads meanwhile: what was
    // read before the caller's next step is handled before it. Nothing while a handler runs
    // (it then holds the unread bytes) or with no bytes held.
    void takeInHeld(qint64 held);
    // Looks, from the event loop, for bytes that came while the pump did not take them in.
    void lookForWaitingBytes();
    // Reads the source again from the event loop, bytes known to wait or not: a read is what
    // makes a source that stopped watching its device (after a spurious error) watch it again.
    void resume();

signals:
    // `count` (1..capacity) bytes are unread. Emitted on the source's thread; the pump takes
    // nothing in until every receiver has returned.
    void arrived(quint16 count);

private:
    void takeIn();
    // One pass takes at least `atLeast` bytes (else a buffer's worth) before it lets the loop in.
    void takeInGroups(std::size_t atLeast = 0);
    std::int64_t readTime() const;
    bool notify(); // false when the pump went away inside the handler
    void queueTakeIn();
    bool bytesWaiting();
    void noteSourceFill();
    bool mayWaitBelow();

    QIODevice* m_source;
    ReceiveBuffer m_buffer;
    std::function<bool()> m_waitingBelow;
    std::function<std::int64_t()> m_readTime;
    qint64 m_sourceLimit = 0;
    bool m_sourceFilled = false; // seen full since below last said it held nothing
    bool m_grouped = false;
    bool m_running = false;
    bool m_newSinceNotice = false; // bytes came in since the last notification
    bool m_notifying = false;      // a handler of `arrived` is running
    bool m_takingIn = false;       // inside the take-in loop (a read may re-enter)
    bool m_takeInQueued = false;
};
