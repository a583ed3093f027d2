#include "FrameTexts.h"

#include "LogLine.h"
#include "TextToNumber.h"

CommandFrame FrameTexts::bytes() const {
    CommandFrame frame;
    for (std::size_t i = 0; i < CommandFrame::Size; ++i)
        frame.bytes[i] = FrameRules::lowByte(TextToNumber(fields[i], 0));
    return frame;
}

std::string FrameTexts::sentLine() const {
    return LogLine::sent(views());
}

std::array<std::string_view, CommandFrame::Size> FrameTexts::views() const {
    std::array<std::string_view, CommandFrame::Size> views;
    for (std::size_t i = 0; i < CommandFrame::Size; ++i)
        views[i] = fields[i];
    return views;
}
