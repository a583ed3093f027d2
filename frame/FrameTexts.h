#pragma once

#include "CommandFrame.h"

#include <array>
#include <string>
#include <string_view>

// The six field texts of a frame, BYTE1 first, exactly as they stand (UTF-8): a field may hold
// any text, and a number is read from it only where a byte is needed.
struct FrameTexts {
    // The texts at start, stored with the window; they satisfy every rule already.
    static constexpr std::array<const char*, CommandFrame::Size> StartTexts = {"128", "0", "0",
                                                                               "0",   "0", "128"};

    std::array<std::string, CommandFrame::Size> fields{StartTexts[0], StartTexts[1], StartTexts[2],
                                                       StartTexts[3], StartTexts[4], StartTexts[5]};

    // What a send puts on the line: each text by the text-to-number rule (default 0), its low
    // 8 bits, BYTE1 first.
    CommandFrame bytes() const;
    static CommandFrame bytesOf(const std::array<std::string_view, CommandFrame::Size>& texts);
    std::array<std::string_view, CommandFrame::Size> views() const;
};
