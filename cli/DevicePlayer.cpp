#include "DevicePlayer.h"

#include "CommandFrame.h"

DevicePlayer::DevicePlayer(Replies replies, LogWriter& log, Writer write)
    : m_replies(std::move(replies))
    , m_log(log)
    , m_write(std::move(write)) {}

void DevicePlayer::received(const std::vector<std::uint8_t>& bytes) {
    m_log.received(bytes);
    for (const std::uint8_t byte : bytes) {
        m_frame.push_back(byte);
        if (m_frame.size() < CommandFrame::Size)
            continue;
        const auto answer = m_replies.answer(m_frame.data());
        m_frame.clear();
        if (!answer || answer->empty())
            continue;
        m_write(*answer);
        m_log.sentBytes(*answer);
    }
}
