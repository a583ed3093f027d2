#pragma once

#include "FrameOptions.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// One line of a run script that does something.
struct ScriptStep {
    enum class Kind { Send, Expect, Sleep };
    Kind kind = Kind::Sleep;
    int line = 0;                    // in the script, from 1
    FrameTexts frame;                // Send
    std::vector<std::uint8_t> bytes; // Expect: in this order, next, in any grouping
    int milliseconds = 0;            // Expect: the time allowed; Sleep: the pause
};

// Reads a whole script before anything is sent, so that a mistake in line 40 does not leave a
// device half driven. Lines: "send [frame options]", "expect B1 B2 ... [within MS]",
// "sleep MS"; blank lines and "#" comments. Throws Failure::usage "NAME:LINE: what is wrong".
std::vector<ScriptStep> readScript(const QString& name, const QByteArray& text);

inline constexpr int DefaultExpectMs = 1000;
