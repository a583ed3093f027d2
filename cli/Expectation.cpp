/*
 * Matches received bytes one at a time against an opened expect. Bytes queue in m_waiting, and
 * match() moves those that fit to m_came, both when an expect opens and when a group arrives, so
 * the grouping has no effect. The queue is bounded; m_letGo marks a gap behind its last byte.
 * After a miss, takeWhatCame() has to run before the next expect(), which clears m_came.
 */
#include "Expectation.h"

#include "ByteList.h"
#include "MessageText.h"

#include "FrameCheck.h"

#include <algorithm>
#include <utility>

Expectation::Expectation(std::function<std::size_t()> nextSize)
    : m_nextSize(std::move(nextSize)) {}

// Leaves m_waiting as it is, so bytes that came before the expect opened can meet it at once.
Expectation::State Expectation::expect(BytePattern pattern) {
    m_expected = std::move(pattern);
    m_matched = 0;
    m_came.clear();
    m_came.reserve(m_expected.size());
    m_why.clear();
    m_state = State::Waiting;
    return match();
}

std::size_t Expectation::holdLimit() const {
    // With six bytes expected and two matched, 4 + 65536 = 65540 may wait.
    if (m_state == State::Waiting)
        return m_expected.size() - m_matched + HoldMargin;
    return (m_nextSize ? m_nextSize() : 0) + HoldMargin;
}

Expectation::State Expectation::received(const std::vector<std::uint8_t>& bytes) {
    const std::size_t limit = holdLimit();
    // Compared before subtracting: the limit can shrink between calls, and the unsigned difference
    // would wrap.
    const std::size_t room = m_letGo || m_waiting.size() >= limit ? 0 : limit - m_waiting.size();
    const std::size_t kept = std::min(room, bytes.size());
    m_waiting.insert(m_waiting.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(kept));
    if (kept < bytes.size()) {
        // Once a byte is let go the rest cannot follow what is kept: what an expect read past
        // here would not be what came.
        m_letGo = true;
        m_letGoCount += bytes.size() - kept;
    }
    if (m_state != State::Waiting)
        return State::Idle;
    return match();
}

Expectation::State Expectation::timedOut(int milliseconds) {
    // A timer that fires after the expect was decided changes nothing.
    if (m_state != State::Waiting)
        return m_state;
    return miss(QStringLiteral("timed out after %1 ms").arg(milliseconds));
}

Expectation::State Expectation::match() {
    while (m_matched < m_expected.size() && !m_waiting.empty()) {
        if (!m_expected.matches(m_matched, m_waiting.front()))
            return miss(QStringLiteral("byte %1 differs").arg(MessageText::count(m_matched + 1)));
        m_came.push_back(m_waiting.front());
        m_waiting.pop_front();
        ++m_matched;
    }
    if (m_matched < m_expected.size()) {
        // The next byte needed fell in the gap, so waiting longer could not bring it.
        if (m_letGo && m_waiting.empty())
            return miss(QStringLiteral("%1 bytes that came after these were let go, since they "
                                       "came while no expect was waiting for them; at most %2 "
                                       "more than the next expect takes are held")
                            .arg(MessageText::count(m_letGoCount), MessageText::count(HoldMargin)));
        return State::Waiting;
    }
    // Reached only when the whole pattern has matched, so a differing byte is told before a bad
    // checksum.
    if (m_expected.frame()) {
        switch (FrameCheck::check(m_came.data())) {
        case FrameCheck::Verdict::Good:
            break;
        case FrameCheck::Verdict::NoStart:
            return miss(QStringLiteral("no frame: byte 1 is not the start byte %1")
                            .arg(FrameCheck::StartByte));
        case FrameCheck::Verdict::BadChecksum:
            return miss(QStringLiteral("the checksum does not add up: the first five call for %1")
                            .arg(FrameCheck::checksumFor(m_came.data())));
        }
    }
    m_state = State::Met;
    return m_state;
}

Expectation::State Expectation::miss(QString why) {
    // What came: the bytes matched so far (in m_came) and whatever followed them.
    m_came.resize(m_matched);
    // At most what the expect still wanted: with six expected, two matched and ten waiting, four
    // are copied. They stay queued until takeWhatCame().
    m_came.insert(m_came.end(), m_waiting.begin(),
                  m_waiting.begin() +
                      std::ptrdiff_t(std::min(m_waiting.size(), m_expected.size() - m_matched)));
    m_why = std::move(why);
    m_state = State::Missed;
    return m_state;
}

QString Expectation::missText() const {
    return QStringLiteral("expected %1, came %2 (%3)")
        .arg(m_expected.text(),
             m_came.empty() ? QStringLiteral("nothing") : ByteList::shortText(m_came), m_why);
}

void Expectation::takeWhatCame() {
    // The matched bytes in m_came have already left the queue, so only the copies that miss()
    // added are counted.
    const std::size_t taken = std::min(m_waiting.size(), m_came.size() - m_matched);
    m_waiting.erase(m_waiting.begin(), m_waiting.begin() + std::ptrdiff_t(taken));
    // The gap where bytes were let go lies behind what still waits.
    if (m_waiting.empty())
        m_letGo = false;
}
