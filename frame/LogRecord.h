#pragma once

#include "CommandFrame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// One record of the exchange log as the log's formats write it: a frame sent, a group of bytes
// received, or a line that is no exchange (a fact about a run of the companion tool). It refers
// to what it describes and owns nothing but the bytes of a frame composed from field texts.
struct LogRecord {
    enum class Kind { Sent, Received, Note, Text };
    Kind kind = Kind::Text;
    // LogTime: milliseconds since 1970 UTC.
    std::int64_t time = 0;
    // Sent and Received: the bytes on the line.
    const std::uint8_t* bytes = nullptr;
    std::size_t count = 0;
    // Sent from field texts: the six texts, BYTE1 first, as they stood; nullptr for bytes that
    // no field stands for (a played device's reply).
    const std::array<std::string_view, CommandFrame::Size>* fields = nullptr;
    // Note: `key` names the fact in JSON, `label` in a line ("label: text"). Text: a line as
    // it stands.
    std::string_view key;
    std::string_view label;
    std::string_view text;

    static LogRecord sent(std::int64_t time, const std::uint8_t* bytes, std::size_t count) {
        LogRecord r;
        r.kind = Kind::Sent;
        r.time = time;
        r.bytes = bytes;
        r.count = count;
        return r;
    }
    static LogRecord received(std::int64_t time, const std::uint8_t* bytes, std::size_t count) {
        LogRecord r = sent(time, bytes, count);
        r.kind = Kind::Received;
        return r;
    }
    // A frame sent from its field texts; `bytes` receives its bytes (each text by the
    // text-to-number rule, default 0, low 8 bits) and must outlive the record.
    static LogRecord sentFrame(std::int64_t time,
                               const std::array<std::string_view, CommandFrame::Size>& fields,
                               CommandFrame& bytes);
    static LogRecord note(std::int64_t time, std::string_view key, std::string_view label,
                          std::string_view value) {
        LogRecord r;
        r.kind = Kind::Note;
        r.time = time;
        r.key = key;
        r.label = label;
        r.text = value;
        return r;
    }
    static LogRecord line(std::int64_t time, std::string_view text) {
        LogRecord r;
        r.time = time;
        r.text = text;
        return r;
    }
};
