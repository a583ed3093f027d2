#include "DevicePlayer.h"

#include "ByteList.h"
#include "MessageText.h"

#include "CommandFrame.h"
#include "LineFacts.h"
#include "RateText.h"

#include <algorithm>

static_assert(DevicePlayer::FrameSize == CommandFrame::Size);

DevicePlayer::DevicePlayer(Replies replies, LogWriter& log, Writer write)
    : m_replies(std::move(replies))
    , m_log(log)
    , m_write(std::move(write)) {}

void DevicePlayer::received(const std::vector<std::uint8_t>& bytes) {
    m_log.received(bytes);
    m_unplayed.insert(m_unplayed.end(), bytes.begin(), bytes.end());
    play();
}

void DevicePlayer::retry() {
    play();
}

void DevicePlayer::play() {
    if (waiting() && !sendHeld())
        return;
    while (!m_unplayed.empty()) {
        m_frame.push_back(m_unplayed.front());
        m_unplayed.pop_front();
        if (m_frame.size() < CommandFrame::Size)
            continue;
        auto answer = m_replies.answer(m_frame.data());
        m_frame.clear();
        if (!answer || answer->empty())
            continue;
        m_held = std::move(*answer);
        m_heldAt = 0;
        if (!sendHeld())
            return;
    }
}

bool DevicePlayer::sendHeld() {
    while (m_heldAt < m_held.size()) {
        const std::size_t taken = m_write(m_held.data() + m_heldAt, m_held.size() - m_heldAt);
        if (taken == 0)
            return false;
        const auto part = m_held.begin() + std::ptrdiff_t(m_heldAt);
        m_heldAt += taken;
        m_log.sentBytes(m_heldAt == m_held.size() && part == m_held.begin()
                            ? m_held
                            : std::vector<std::uint8_t>(part, part + std::ptrdiff_t(taken)));
    }
    m_held.clear();
    m_heldAt = 0;
    return true;
}

void DevicePlayer::silence() {
    // The frame's bytes are the last ones received: those played into m_frame, then those that
    // wait behind an answer.
    std::size_t count = (m_frame.size() + m_unplayed.size()) % CommandFrame::Size;
    if (count == 0)
        return;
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

int DevicePlayer::silenceMs(std::int32_t rate) {
    constexpr int Characters = 4;
    constexpr long long LeastMs = 20;
    return int(std::max(
        LineFacts::characterTimeMs(Characters, rate > 0 ? rate : RateText::DefaultRate), LeastMs));
}
