/*
 * Fills the caller's frame from six field texts and makes a sent record that points at both.
 */
#include "LogRecord.h"

#include "FrameTexts.h"

LogRecord LogRecord::sentFrame(std::int64_t time,
                               const std::array<std::string_view, CommandFrame::Size>& fields,
                               CommandFrame& bytes) {
    bytes = FrameTexts::bytesOf(fields);
    LogRecord r = sent(time, bytes.bytes.data(), CommandFrame::Size);
    // The array of views must outlive the record too.
    r.fields = &fields;
    return r;
}
