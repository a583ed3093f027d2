#pragma once

#include "BytePattern.h"

#include "FrameTexts.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

class InputFile;

// One line of a run script that does something.
struct ScriptStep {
    enum class Kind { Send, Expect, Sleep, Baud, Dtr, Rts, Break };
    Kind kind = Kind::Sleep;
    int line = 0;          // in the script, from 1
    FrameTexts frame;      // Send
    BytePattern expected;  // Expect: in this order, next, in any grouping
    int milliseconds = 0;  // Expect: the time allowed; Sleep: the pause; Break: its time
    std::int32_t rate = 0; // Baud: the line rate (0 keeps the device's)
    bool on = false;       // Dtr, Rts
};

// A run script, read and checked whole before anything is sent, so that a mistake in line 40
// does not leave a device half driven. Lines: "send [frame options]", "expect B1 B2 ... [within
// MS]" ("*" for any byte; "expect frame [B1 .. B6]" for a frame whose checksum adds up), "sleep
// MS", and the line controls "baud N", "dtr on|off", "rts on|off", "break MS"; blank lines and
// "#" comments. The text is read in blocks and never held
// whole; each step is kept in about the room its line took (a sleep in 8 bytes, an expect in a
// byte a value), and handed out one at a time as it is played.
class Script {
public:
    // Reads all of `source`. Throws Failure::usage "NAME:LINE: what is wrong", Failure::usage
    // when the script is too large to hold, Failure::signal when a termination signal came.
    static Script read(const QString& name, InputFile& source);
    // The same from text in memory (a session's request line).
    static Script parse(const QString& name, const QByteArray& text);

    std::size_t size() const { return m_steps.size(); }
    // Step `index` (< size()) with its frame composed or its bytes unpacked.
    ScriptStep step(std::size_t index) const;
    // The kind and the line of step `index` (< size()), without composing or unpacking it.
    ScriptStep::Kind kind(std::size_t index) const;
    int line(std::size_t index) const;
    // The first expect at `index` or after it (size() when none follows), and in `bytes` how
    // many bytes it takes (0 when none follows).
    std::size_t nextExpect(std::size_t index, std::size_t* bytes) const;

private:
    class Reader;
    // Kind in the top two bits, the line below; a sleep's milliseconds, or where a send's options
    // or an expect's time and bytes begin in m_data (+1 for a send: 0 is the default frame).
    struct Packed {
        std::uint32_t kindAndLine;
        std::uint32_t value;
    };
    std::deque<Packed> m_steps;
    std::deque<std::uint8_t> m_data;
    // Frames composed as the script plays, by their options text (a bounded number): a script
    // repeats its frames, each composed once. The send played last is found without a look-up.
    mutable std::unordered_map<std::string, FrameTexts> m_frames;
    mutable std::string m_options;
    mutable std::uint32_t m_composedAt = 0;
    mutable FrameTexts m_composed;
};

inline constexpr int DefaultExpectMs = 1000;
