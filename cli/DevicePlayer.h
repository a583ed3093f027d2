#pragma once

#include "LogWriter.h"
#include "Replies.h"

#include <QDeadlineTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

// The device's side of the line: bytes are logged as they come, gathered into six-byte frames,
// and each frame is answered by the replies (and the answer logged) as soon as it is whole, or
// as long after as its reply says.
// As devices on serial lines regain step after a stray byte, a silence of more than a few
// character times ends a partial frame: its bytes are dropped (and told), and the next byte
// starts a new frame.
//
// An answer the line has no room for, or one not due yet, waits, with the bytes after it: the
// player takes nothing more until retry() gets it out, so that what the far end sends waits in
// the line instead of in memory. The line may take an answer in parts (one longer than its
// output buffer); each part is logged as it goes.
//
// Faults on demand make it a misbehaving device, each told in the log as it happens: every Nth
// reply with one byte's bits flipped, or not sent at all (a reply both would hit is not sent),
// and now and then a byte nobody asked for.
class DevicePlayer {
public:
    static constexpr std::size_t FrameSize = 6; // a command frame's bytes
    struct Faults {
        unsigned corruptEvery = 0; // 0: none
        unsigned dropEvery = 0;    // 0: none
        bool stray = false;        // the line calls stray() now and then
    };
    // Hands the line the first `size` bytes at `data` of an answer, or some of them: how many
    // it took (0 when it has no room for now).
    using Writer = std::function<std::size_t(const std::uint8_t* data, std::size_t size)>;
    DevicePlayer(Replies replies, LogWriter& log, Writer write, Faults faults);

    void received(const std::vector<std::uint8_t>& bytes);
    // True while an answer (or the rest of one) waits for its time or for room on the line.
    bool waiting() const { return m_holding; }
    // How long until the waiting answer is due, in whole milliseconds rounded up; 0 when none
    // waits or it is due (it may still wait for room).
    int msUntilDue() const;
    // Tries the waiting answer again, and plays the bytes that came after it.
    void retry();
    // True while the bytes received since the last whole frame are held, played or not.
    bool partial() const { return (m_frame.size() + m_unplayed.size()) % FrameSize != 0; }
    // The line has been silent since the last byte received: the bytes of the frame not yet
    // whole are dropped and told, and the next byte starts a frame.
    void silence();
    // Sends `byte` unasked, between answers: false (nothing sent) while an answer waits or the
    // line has no room.
    bool stray(std::uint8_t byte);

    // How long a silence ends a partial frame at `rate` bits per second: 4 characters, but at
    // least 20 ms, which a host and a USB adapter may take between two parts of one frame.
    static int silenceMs(std::int32_t rate);

private:
    Replies m_replies;
    LogWriter& m_log;
    Writer m_write;
    Faults m_faults;
    void play();
    // Takes the answer to a whole frame, with the faults that hit it.
    void hold(Replies::Answer answer);
    // Puts what is left of m_held on the line once due; false while some of it waits.
    bool sendHeld();

    std::vector<std::uint8_t> m_frame; // the bytes of the frame not yet whole
    bool m_holding = false;            // an answer waits
    std::vector<std::uint8_t> m_held;  // its bytes, from m_heldAt on not yet on the line
    std::size_t m_heldAt = 0;
    bool m_delayed = false; // it goes after its frame, at m_due
    QDeadlineTimer m_due;
    QString m_fault;                     // what a fault did to it, told when it goes
    std::deque<std::uint8_t> m_unplayed; // received after the frame of m_held
    std::uint64_t m_replyCount = 0;      // replies with bytes so far, for the faults' count
    std::uint64_t m_corrupted = 0;       // replies corrupted so far: which byte is next
};
