#pragma once

#include "LogWriter.h"
#include "Replies.h"

#include <cstdint>
#include <functional>
#include <vector>

// The device's side of the line: bytes are logged as they come, gathered into six-byte frames,
// and each frame is answered by the replies (and the answer logged) as soon as it is whole.
class DevicePlayer {
public:
    using Writer = std::function<void(const std::vector<std::uint8_t>&)>;
    DevicePlayer(Replies replies, LogWriter& log, Writer write);

    void received(const std::vector<std::uint8_t>& bytes);

private:
    Replies m_replies;
    LogWriter& m_log;
    Writer m_write;
    std::vector<std::uint8_t> m_frame; // the bytes of the frame not yet whole
};
