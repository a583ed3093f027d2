#include "LogRecord.h"

#include "TextToNumber.h"

LogRecord LogRecord::sentFrame(std::int64_t time,
                               const std::array<std::string_view, CommandFrame::Size>& fields,
                               CommandFrame& bytes) {
    for (std::size_t i = 0; i < CommandFrame::Size; ++i)
        bytes.bytes[i] = FrameRules::lowByte(TextToNumber(fields[i], 0));
    LogRecord r = sent(time, bytes.bytes.data(), CommandFrame::Size);
    r.fields = &fields;
    return r;
}
