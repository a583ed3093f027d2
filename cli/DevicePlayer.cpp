/*
 * Moves received bytes through a queue into a frame buffer and writes the reply a full frame gets.
 * Both received() and retry() end in play(), which first gets a held answer out and touches the
 * queue only after that. An answer is logged as sent only once the writer has accepted it.
 * silence() works on the frame buffer alone and leaves the queue as it is.
 */
#include "DevicePlayer.h"

#include "ByteList.h"
#include "MessageText.h"

#include "CommandFrame.h"
#include "LineFacts.h"
#include "RateText.h"

#include <algorithm>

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
    // The held answer goes out before any queued byte is played, which keeps the answers in the
    // order of their frames.
    if (!m_held.empty()) {
        if (!m_write(m_held))
            return;
        m_log.sentBytes(m_held);
        m_held.clear();
    }
    while (!m_unplayed.empty()) {
        m_frame.push_back(m_unplayed.front());
        m_unplayed.pop_front();
        if (m_frame.size() < CommandFrame::Size)
            continue;
        const auto answer = m_replies.answer(m_frame.data());
        // Emptied before the write, so a frame whose answer has to be held is not answered a
        // second time.
        m_frame.clear();
        if (!answer || answer->empty())
            continue;
        if (!m_write(*answer)) {
            m_held = *answer;
            return;
        }
        m_log.sentBytes(*answer);
    }
}

void DevicePlayer::silence() {
    if (m_frame.empty())
        return;
    const std::size_t count = m_frame.size();
    m_log.note("dropped", "dropped",
               QStringLiteral("%1 %2 of a partial frame, followed by silence: %3")
                   .arg(MessageText::count(count), count == 1 ? "byte" : "bytes",
                        ByteList::shortText(m_frame)));
    m_frame.clear();
}

int DevicePlayer::silenceMs(std::int32_t rate) {
    constexpr int Characters = 4;
    constexpr long long LeastMs = 20;
    return int(std::max(
        LineFacts::characterTimeMs(Characters, rate > 0 ? rate : RateText::DefaultRate), LeastMs));
}
