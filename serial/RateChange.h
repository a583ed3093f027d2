#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>

#include <cstdint>
#include <optional>

class QTimer;

// The few controls of an open line that a rate change needs.
class RateLine {
public:
    virtual ~RateLine() = default;
    // The rate the device runs at now, when it tells.
    virtual std::optional<qint32> currentRate() const = 0;
    // Bytes handed over for sending that have not left the machine yet (the program's own
    // queue and the driver's).
    virtual qint64 outputPending() const = 0;
    // Applies `rate` and asserts DTR and RTS again (some drivers drop them on a change);
    // false when the device refuses the rate and keeps its earlier one.
    virtual bool applyRate(qint32 rate) = 0;
    // Hands bytes over for sending, behind those pending.
    virtual void send(const char* bytes, qint64 count) = 0;
};

// The change of an open line's rate. The output queued before it leaves at the old rate (for at
// most the time it needs there, plus a margin), the line is quiet for 18 characters at the old
// rate (at most a second), then the new rate applies. Each step runs on a timer of the thread's
// event loop, so the caller never waits. Bytes sent meanwhile are held back and follow at the new
// rate. A rate asked for while a change is in flight is only noted: the last one noted follows
// when the change ends.
class RateChange : public QObject {
    Q_OBJECT
public:
    // Quiet time before the receiver is re-clocked, so that the device has taken in the last
    // character.
    static constexpr int CharactersBeforeChange = 18;
    static constexpr qint64 LongestPauseMs = 1000;
    // The queued output gets the time it needs at the old rate and this much more (an adapter's
    // own FIFO, USB latency, a loaded host) before the new rate applies anyway: a stalled line
    // must not hold the change for ever.
    static constexpr qint64 DrainMarginMs = 1000;
    static constexpr qint64 DrainMarginPercent = 10;

    explicit RateChange(RateLine& line, QObject* parent = nullptr);

    // The rate wanted now. A positive rate the device does not run at starts a change unless one
    // is in flight; 0 (keep the device's rate) and negative rates start nothing and cancel a
    // follow-up.
    void request(std::int32_t rate);
    bool inFlight() const { return m_step != Step::None; }
    // Sends `byte` now, or, during a change, after the output queued before it.
    void send(char byte);
    // Bytes held back behind a change in flight.
    qint64 heldBack() const { return m_heldBack.size(); }
    // The line is closing: the change stops where it is and what it held back is dropped.
    void cancel();

signals:
    // The device refused `rate` when it was applied; the line keeps its earlier rate.
    void refused(qint32 rate);
    // The change has ended with `rate` on the line.
    void applied(qint32 rate);

private:
    enum class Step { None, Draining, Pausing };

    void begin(std::int32_t rate);
    void stepDue();
    void end();

    RateLine& m_line;
    QTimer* m_timer;
    Step m_step = Step::None;
    std::int32_t m_wanted = 0;
    qint32 m_oldRate = 0;
    qint32 m_newRate = 0;
    QDeadlineTimer m_drainDeadline;
    QByteArray m_heldBack;
};
