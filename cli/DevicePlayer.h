#pragma once

#include "LogWriter.h"
#include "Replies.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

// The device's side of the line: bytes are logged as they come, gathered into six-byte frames,
// and each frame is answered by the replies (and the answer logged) as soon as it is whole.
// As devices on serial lines regain step after a stray byte, a silence of more than a few
// character times ends a partial frame: its bytes are dropped (and told), and the next byte
// starts a new frame.
//
// An answer the line has no room for waits, with the bytes after it: the player takes nothing
// more until retry() gets it out, so that what the far end sends waits in the line instead of
// in memory.
class DevicePlayer {
public:
    // Puts a whole answer on the line; false (nothing put) when there is no room for it.
    using Writer = std::function<bool(const std::vector<std::uint8_t>&)>;
    DevicePlayer(Replies replies, LogWriter& log, Writer write);

    void received(const std::vector<std::uint8_t>& bytes);
    // True while an answer waits for room on the line.
    bool waiting() const { return !m_held.empty(); }
    // Tries the waiting answer again, and plays the bytes that came after it.
    void retry();
    // True while the bytes of a frame not yet whole are held.
    bool partial() const { return !m_frame.empty(); }
    // The line has been silent since the last byte: the partial frame is dropped and told.
    void silence();

    // How long a silence ends a partial frame at `rate` bits per second: 4 characters, but at
    // least 20 ms, which a host and a USB adapter may take between two parts of one frame.
    static int silenceMs(std::int32_t rate);

private:
    Replies m_replies;
    LogWriter& m_log;
    Writer m_write;
    void play();

    std::vector<std::uint8_t> m_frame;   // the bytes of the frame not yet whole
    std::vector<std::uint8_t> m_held;    // an answer that found no room
    std::deque<std::uint8_t> m_unplayed; // received after the frame of m_held
};
