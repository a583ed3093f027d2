#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// How a played device answers frames: lines "on B1 .. B6 reply C1 .. [after MS]", where "*" in
// the pattern matches any byte and the first matching line wins; "reply" with no bytes answers
// with silence; "after MS" sends the reply MS milliseconds after its frame was whole (a device
// that takes its time, and reads nothing meanwhile). Without a replies file the device echoes
// each frame. A reply takes at most MostReplyBytes: the device holds an answer whole while the
// line takes it.
class Replies {
public:
    static constexpr std::size_t MostReplyBytes = 64 * 1024;

    struct Answer {
        std::vector<std::uint8_t> bytes;
        int afterMs = 0;
    };

    // Throws Failure::usage "NAME:LINE: what is wrong".
    static Replies read(const QString& name, const QByteArray& text);
    // Every frame comes back as it came.
    static Replies echo();

    // The answer to one six-byte frame; nothing when no line matches.
    std::optional<Answer> answer(const std::uint8_t* frame) const;

private:
    struct Rule {
        std::array<int, 6> pattern{}; // a byte, or -1 for "*"
        Answer reply;
    };
    std::vector<Rule> m_rules;
    bool m_echo = false;
};
