#pragma once

#include "BytePattern.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

// What came from the device, held until an expect takes it: the expected bytes must come next,
// in order, however the line groups them ("*" any byte; a frame asked for must have a checksum
// that adds up). A script's run and a session both match their expect
// lines here; their timers and what they do with a miss stay theirs.
//
// The queue holds at most what the open (or next) expect takes plus HoldMargin: a device that
// streams while nobody expects costs no more memory than that. Bytes beyond it are let go and
// counted; an expect that would need them misses, since what it reads would no longer be what
// came.
class Expectation {
public:
    static constexpr std::size_t HoldMargin = 64 * 1024;

    enum class State { Idle, Waiting, Met, Missed };

    // `nextSize` tells, while no expect is open, how many bytes the next one will take (a script
    // knows its next expect line; a session does not, and passes none).
    explicit Expectation(std::function<std::size_t()> nextSize = {});

    // Opens an expect of `pattern`, matched at once against what waits: Met, Missed or Waiting.
    State expect(BytePattern pattern);
    State expect(std::vector<std::uint8_t> bytes) { return expect(BytePattern(std::move(bytes))); }
    // One received group: queued, and matched when an expect is open (Idle when none is).
    State received(const std::vector<std::uint8_t>& bytes);
    // The open expect's time ran out: it misses.
    State timedOut(int milliseconds);
    bool isWaiting() const { return m_state == State::Waiting; }

    const BytePattern& expected() const { return m_expected; }
    // The bytes of the expect that met, or, for one that missed, those matched and what came
    // in their place (at most as many as it wanted).
    const std::vector<std::uint8_t>& came() const { return m_came; }
    // Why the last expect missed, in words: "byte 3 differs", "timed out after 500 ms".
    const QString& why() const { return m_why; }
    // "expected 128 10 1 0 0 139, came 128 10 (timed out after 500 ms)"; "expected a frame with a
    // good checksum, came 128 10 1 0 0 140 (the checksum does not add up: ...)".
    QString missText() const;
    // After a miss, the bytes told as having come are taken, and a gap of let go bytes that
    // nothing waits before any more is no longer held against later expects: a session goes on
    // in step with its device.
    void takeWhatCame();

    // Received bytes no expect read, the let go ones included.
    std::uint64_t unread() const { return m_waiting.size() + m_letGoCount; }

private:
    State match();
    State miss(QString why);
    std::size_t holdLimit() const;

    std::function<std::size_t()> m_nextSize;
    State m_state = State::Idle;
    BytePattern m_expected;
    std::size_t m_matched = 0;          // bytes of the expectation seen so far, in m_came
    std::deque<std::uint8_t> m_waiting; // received, not yet taken by an expect
    bool m_letGo = false;               // bytes after m_waiting were let go
    std::uint64_t m_letGoCount = 0;
    std::vector<std::uint8_t> m_came;
    QString m_why;
};
