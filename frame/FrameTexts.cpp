/*
 * Turns the six field texts into the bytes of a frame, reading each number only when bytes are
 * asked for.
 */
#include "FrameTexts.h"

#include "TextToNumber.h"

CommandFrame FrameTexts::bytes() const {
    return bytesOf(views());
}

CommandFrame FrameTexts::bytesOf(const std::array<std::string_view, CommandFrame::Size>& texts) {
    CommandFrame frame;
    // A field of 300 goes out as 44, its low 8 bits.
    for (std::size_t i = 0; i < CommandFrame::Size; ++i)
        frame.bytes[i] = FrameRules::lowByte(TextToNumber(texts[i], 0));
    return frame;
}

std::array<std::string_view, CommandFrame::Size> FrameTexts::views() const {
    std::array<std::string_view, CommandFrame::Size> views;
    // The views point into this object's strings and hold only while those stay unchanged.
    for (std::size_t i = 0; i < CommandFrame::Size; ++i)
        views[i] = fields[i];
    return views;
}
