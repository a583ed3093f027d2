#pragma once

#include "CommandFrame.h"
#include "FrameReader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// One record of the exchange log as the log's formats write it: a frame sent, a group of bytes
// received, received bytes read as frames, an event of the port, or a line that is no exchange
// (a fact about a run of the companion tool). It refers to what it describes and owns nothing
// but the bytes of a frame composed from field texts.
struct LogRecord {
    enum class Kind { Sent, Received, Note, Text, Frame, Port };
    // What happened to the port: what a log needs to tell which rate an exchange ran at.
    enum class PortEvent { Opened, RateChanged, Refused, Lost, Closed };
    Kind kind = Kind::Text;
    // LogTime: milliseconds since 1970 UTC.
    std::int64_t time = 0;
    // Sent, Received and Frame: the bytes on the line.
    const std::uint8_t* bytes = nullptr;
    std::size_t count = 0;
    // Sent from field texts: the six texts, BYTE1 first, as they stood; nullptr for bytes that
    // no field stands for (a played device's reply).
    const std::array<std::string_view, CommandFrame::Size>* fields = nullptr;
    // Note: `key` names the fact in JSON, `label` in a line ("label: text"). Text: a line as
    // it stands. Port: `text` says why the port refused or was lost.
    std::string_view key;
    std::string_view label;
    std::string_view text;
    // Frame: what the received bytes make (FrameReader).
    FrameReader::Piece::Kind piece = FrameReader::Piece::Kind::Loose;
    // Port: the event, the port's name ("COM16", a path or a URL) and its device, and the rate
    // (Opened, RateChanged, and Refused when a rate was refused).
    PortEvent event = PortEvent::Opened;
    std::string_view port;
    std::string_view device;
    std::optional<std::int32_t> rate;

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
    // Received bytes read as a frame, or bytes that make none.
    static LogRecord frame(std::int64_t time, const FrameReader::Piece& piece) {
        LogRecord r = sent(time, piece.bytes.data(), piece.bytes.size());
        r.kind = Kind::Frame;
        r.piece = piece.kind;
        return r;
    }
    static LogRecord portEvent(std::int64_t time, PortEvent event, std::string_view port,
                               std::string_view device, std::optional<std::int32_t> rate = {},
                               std::string_view why = {}) {
        LogRecord r;
        r.kind = Kind::Port;
        r.time = time;
        r.event = event;
        r.port = port;
        r.device = device;
        r.rate = rate;
        r.text = why;
        return r;
    }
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
