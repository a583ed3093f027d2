/*
 * Plays a device that answers six-byte frames. Received bytes are logged and queued, then moved
 * one by one into the current frame; a whole frame is looked up in the replies, and its answer is
 * held, perhaps altered by a fault, and written out. An answer that is not due or finds no room
 * stops the queue, and a later retry or receipt resumes it at the first byte not yet taken.
 */
#include "DevicePlayer.h"

#include "ByteList.h"
#include "MessageText.h"

#include "CommandFrame.h"
#include "FrameCheck.h"
#include "LineFacts.h"
#include "RateText.h"

#include <algorithm>

// The header's partial() counts with FrameSize and the code here with CommandFrame::Size; were
// they to differ, the two would disagree on where a frame ends.
static_assert(DevicePlayer::FrameSize == CommandFrame::Size);

DevicePlayer::DevicePlayer(Replies replies, LogWriter& log, Writer write, Faults faults)
    : m_replies(std::move(replies))
    , m_log(log)
    , m_write(std::move(write))
    , m_faults(faults) {}

void DevicePlayer::received(const std::vector<std::uint8_t>& bytes) {
    m_log.received(bytes);
    m_unplayed.insert(m_unplayed.end(), bytes.begin(), bytes.end());
    play();
}

void DevicePlayer::retry() {
    play();
}

int DevicePlayer::msUntilDue() const {
    if (!m_holding || !m_delayed)
        return 0;
    const qint64 ns = m_due.remainingTimeNSecs();
    // Rounded up, so that 1 ns left gives 1 ms and a wait of this length does not end before the
    // answer is due.
    return ns <= 0 ? 0 : int((ns + 999999) / 1000000);
}

void DevicePlayer::play() {
    if (waiting() && !sendHeld())
        return;
    while (!m_unplayed.empty()) {
        m_frame.push_back(m_unplayed.front());
        m_unplayed.pop_front();
        if (m_frame.size() < CommandFrame::Size)
            continue;
        std::optional<Replies::Answer> answer = m_replies.answer(m_frame.data());
        m_frame.clear();
        // An empty answer with a delay is still held: it sends nothing, but keeps the frames
        // behind it waiting for that time.
        if (!answer || (answer->bytes.empty() && answer->afterMs == 0))
            continue;
        hold(std::move(*answer));
        if (!sendHeld())
            return;
    }
}

void DevicePlayer::hold(Replies::Answer answer) {
    m_holding = true;
    m_held = std::move(answer.bytes);
    m_heldAt = 0;
    m_delayed = answer.afterMs > 0;
    if (m_delayed)
        m_due = QDeadlineTimer(answer.afterMs, Qt::PreciseTimer);
    m_fault.clear();
    if (m_held.empty())
        return; // a device that takes its time to say nothing
    // Only replies with bytes are counted, from 1. The drop is tested first: with drop every 2 and
    // corrupt every 3, reply 6 is dropped, and the corrupted byte's position does not move on.
    const std::uint64_t number = ++m_replyCount;
    if (m_faults.dropEvery && number % m_faults.dropEvery == 0) {
        m_fault = QStringLiteral("reply %1 not sent (--drop): %2")
                      .arg(MessageText::count(number), ByteList::shortText(m_held));
        m_held.clear();
    } else if (m_faults.corruptEvery && number % m_faults.corruptEvery == 0) {
        // Round the reply, one byte further each time: the start, an argument, the checksum.
        const std::size_t at = std::size_t(m_corrupted++ % m_held.size());
        const std::uint8_t was = m_held[at];
        const bool wasFrame = m_held.size() == CommandFrame::Size &&
                              FrameCheck::check(m_held.data()) == FrameCheck::Verdict::Good;
        // Flipping all eight bits always changes the value: 128 goes out as 127.
        m_held[at] = std::uint8_t(~was);
        m_fault = QStringLiteral("reply %1 corrupted (--corrupt): byte %2 sent as %3, not %4")
                      .arg(MessageText::count(number))
                      .arg(at + 1)
                      .arg(m_held[at])
                      .arg(was);
        // What the far end makes of a frame so hit, by the rule it reads frames with.
        if (wasFrame)
            m_fault += FrameCheck::check(m_held.data()) == FrameCheck::Verdict::NoStart
                           ? QStringLiteral(" (no start byte)")
                           : QStringLiteral(" (its checksum no longer adds up)");
    }
}

bool DevicePlayer::sendHeld() {
    if (m_delayed && !m_due.hasExpired())
        return false;
    m_delayed = false;
    // Told once, when the answer falls due. Clearing the text keeps a retry for want of room from
    // logging it again, and a dropped reply is told here too, though it has no bytes to write.
    if (!m_fault.isEmpty() && m_heldAt == 0) {
        m_log.note("fault", "fault", m_fault);
        m_fault.clear();
    }
    while (m_heldAt < m_held.size()) {
        const std::size_t taken = m_write(m_held.data() + m_heldAt, m_held.size() - m_heldAt);
        if (taken == 0)
            return false;
        const auto part = m_held.begin() + std::ptrdiff_t(m_heldAt);
        m_heldAt += taken;
        // A ten-byte answer taken as six and four is logged in those two parts; one taken whole is
        // logged without a copy.
        m_log.sentBytes(m_heldAt == m_held.size() && part == m_held.begin()
                            ? m_held
                            : std::vector<std::uint8_t>(part, part + std::ptrdiff_t(taken)));
    }
    m_holding = false;
    m_held.clear();
    m_heldAt = 0;
    return true;
}

bool DevicePlayer::stray(std::uint8_t byte) {
    // The waiting test comes first, so the byte cannot land between two parts of an answer.
    if (waiting() || m_write(&byte, 1) == 0)
        return false;
    m_log.note("fault", "fault", QStringLiteral("a stray byte (--stray)"));
    m_log.sentBytes({byte});
    return true;
}

void DevicePlayer::silence() {
    // The frame's bytes are the last ones received: those played into m_frame, then those that
    // wait behind an answer.
    std::size_t count = (m_frame.size() + m_unplayed.size()) % CommandFrame::Size;
    if (count == 0)
        return;
    // Filled from the back, so the bytes keep their order of arrival. With 14 bytes queued behind
    // an answer, 14 % 6 leaves the last two to drop, and the two whole frames before them stay to
    // be played.
    std::vector<std::uint8_t> dropped(count);
    for (auto at = dropped.rbegin(); at != dropped.rend(); ++at) {
        if (!m_unplayed.empty()) {
            *at = m_unplayed.back();
            m_unplayed.pop_back();
        } else {
            *at = m_frame.back();
            m_frame.pop_back();
        }
    }
    m_log.note("dropped", "dropped",
               QStringLiteral("%1 %2 of a partial frame, followed by silence: %3")
                   .arg(MessageText::count(count), count == 1 ? "byte" : "bytes",
                        ByteList::shortText(dropped)));
}

// A rate of 0 or less is reckoned at the default rate. At 9600, four characters of ten bits last
// about 4 ms, so the least time applies.
int DevicePlayer::silenceMs(std::int32_t rate) {
    constexpr int Characters = 4;
    constexpr long long LeastMs = 20;
    return int(std::max(
        LineFacts::characterTimeMs(Characters, rate > 0 ? rate : RateText::DefaultRate), LeastMs));
}
