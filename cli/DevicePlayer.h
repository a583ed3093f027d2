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
// in memory. The line may take an answer in parts (one longer than its output buffer); each
// part is logged as it goes.
class DevicePlayer {
public:
    static constexpr std::size_t FrameSize = 6; // a command frame's bytes
    // Hands the line the first `size` bytes at `data` of an answer, or some of them: how many
    // it took (0 when it has no room for now).
    using Writer = std::function<std::size_t(const std::uint8_t* data, std::size_t size)>;
    DevicePlayer(Replies replies, LogWriter& log, Writer write);

    void received(const std::vector<std::uint8_t>& bytes);
    // True while an answer (or the rest of one) waits for room on the line.
    bool waiting() const { return m_heldAt < m_held.size(); }
    // Tries the waiting answer again, and plays the bytes that came after it.
    void retry();
    // True while the bytes received since the last whole frame are held, played or not.
    bool partial() const { return (m_frame.size() + m_unplayed.size()) % FrameSize != 0; }
    // The line has been silent since the last byte received: the bytes of the frame not yet
    // whole are dropped and told, and the next byte starts a frame.
    void silence();

    // How long a silence ends a partial frame at `rate` bits per second: 4 characters, but at
    // least 20 ms, which a host and a USB adapter may take between two parts of one frame.
    static int silenceMs(std::int32_t rate);

private:
    Replies m_replies;
    LogWriter& m_log;
    Writer m_write;
    void play();
    // Puts what is left of m_held on the line; false when some of it found no room.
    bool sendHeld();

    std::vector<std::uint8_t> m_frame; // the bytes of the frame not yet whole
    std::vector<std::uint8_t> m_held;  // an answer, from m_heldAt on not yet on the line
    std::size_t m_heldAt = 0;
    std::deque<std::uint8_t> m_unplayed; // received after the frame of m_held
};
