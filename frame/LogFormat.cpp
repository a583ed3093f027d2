/*
 * Turns a log record into text at the end of the caller's string: as shown, as shown behind its
 * time, or as a JSON object. append picks the form; appendShown and appendJson then branch on the
 * record's kind and leave frames and port events to helpers of their own. Each helper adds its
 * part behind what is there already, so the order of calls is the order of the output. Nothing is
 * remembered from one record to the next.
 */
#include "LogFormat.h"

#include "FrameCheck.h"
#include "LogLine.h"
#include "LogTime.h"

#include <algorithm>

namespace LogFormat {

namespace {

// The value of a byte without the blank that follows it in a received line.
std::string_view byteDigits(std::uint8_t value) {
    const std::string_view text = LogLine::byteText(value);
    return text.substr(0, text.size() - 1);
}

// "1,2,3": the values, a comma between them.
void appendValues(std::string& out, const std::uint8_t* bytes, std::size_t count) {
    // With no values there is no last comma, and the cut below would take a character that stood
    // in `out` before, such as the opening bracket of a JSON array.
    if (count == 0)
        return;
    const std::size_t start = out.size();
    // Makes room for the longest spelling of every value, lets writeValues fill it in place, then
    // cuts the string back to what was written: 128 and 10 give "128,10," and, less the last
    // comma, "128,10".
    out.resize(start + LogLine::MostPerByte * count);
    char* const end = LogLine::writeValues(out.data() + start, bytes, count, ',');
    out.resize(std::size_t(end - out.data()) - 1); // no comma after the last
}

// "80 0A": two hexadecimal digits.
void appendHex(std::string& out, std::uint8_t value) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    // The high four bits come first: 139 is 8 * 16 + 11 and gives "8B".
    out += Digits[value >> 4];
    out += Digits[value & 0xf];
}

// The values with a blank between them, in decimal or in hex.
void appendByteValues(std::string& out, const std::uint8_t* bytes, std::size_t count,
                      Bytes spelling) {
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += ' ';
        if (spelling == Bytes::Hex)
            appendHex(out, bytes[i]);
        else
            out += byteDigits(bytes[i]);
    }
}

void appendNumber(std::string& out, long long value) {
    out += std::to_string(value);
}

// "frame: 128 10 1 0 0 139 (INST_TAV_STATUS, argument 1)"; a bad checksum says what the first
// five bytes call for; bytes that make no frame are only listed.
void appendFrameShown(std::string& out, const LogRecord& r, Bytes spelling) {
    using Piece = FrameReader::Piece::Kind;
    // contentsOf reads six bytes, so a record of any other length counts as no whole frame,
    // whatever its piece says.
    const bool whole = r.piece != Piece::Loose && r.count == CommandFrame::Size;
    out += !whole                          ? "no whole frame: "
           : r.piece == Piece::BadChecksum ? "bad checksum: "
                                           : "frame: ";
    appendByteValues(out, r.bytes, r.count, spelling);
    if (!whole)
        return;
    const FrameCheck::Contents c = FrameCheck::contentsOf(r.bytes);
    out += " (";
    out += FrameCheck::instructionName(c.code);
    if (c.write)
        out += ", write";
    out += ", argument ";
    appendNumber(out, c.argument);
    if (r.piece == Piece::BadChecksum) {
        out += "; the first five call for ";
        // Passed as a run of one value so that it follows the spelling of the bytes before it: 128
        // 10 1 0 0 140 ends with "the first five call for 139", or 8B in hex.
        appendByteValues(out, &c.expected, 1, spelling);
    }
    out += ')';
}

std::string_view eventName(LogRecord::PortEvent event) {
    switch (event) {
    case LogRecord::PortEvent::Opened:
        return "opened";
    case LogRecord::PortEvent::RateChanged:
        return "rate changed";
    case LogRecord::PortEvent::Refused:
        return "refused";
    case LogRecord::PortEvent::Lost:
        return "lost";
    case LogRecord::PortEvent::Closed:
        return "closed";
    }
    // Reached only by a value that none of the cases names; the line then has an empty event name.
    return {};
}

// "port opened: COM16 (/dev/ttyUSB5), 9600 bit/s"; why a port refused or was lost after a colon.
void appendPortShown(std::string& out, const LogRecord& r) {
    out += "port ";
    out += eventName(r.event);
    out += ": ";
    out += r.port;
    // A port that was named by its device path would otherwise show the same path twice.
    if (!r.device.empty() && r.device != r.port) {
        out += " (";
        out += r.device;
        out += ')';
    }
    if (r.rate) {
        // Three cases: no rate in the record says nothing, 0 stands for a rate the device sets
        // itself, and any other number is shown in bit/s.
        if (*r.rate == 0) {
            out += ", the device's rate";
        } else {
            out += ", ";
            appendNumber(out, *r.rate);
            out += " bit/s";
        }
    }
    if (!r.text.empty()) {
        out += ": ";
        out += r.text;
    }
}

void appendShown(std::string& out, const LogRecord& r, Bytes spelling) {
    switch (r.kind) {
    case LogRecord::Kind::Sent:
        // Decimal shows the field texts where the record has them, since they can differ from the
        // bytes: a field of 300 went on the line as 44.
        if (r.fields && spelling == Bytes::Decimal) {
            out += LogLine::sent(*r.fields);
            return;
        }
        // As the window would log a frame whose fields hold these values; in hex, the bytes
        // that went on the line for the texts.
        out += LogLine::SentPrefix;
        appendByteValues(out, r.bytes, r.count, spelling);
        return;
    case LogRecord::Kind::Received:
        if (spelling == Bytes::Decimal) {
            LogLine::appendReceived(out, r.bytes, r.count);
            return;
        }
        // Each value followed by a blank, as the window's line has it.
        out += LogLine::ReceivedPrefix;
        for (std::size_t i = 0; i < r.count; ++i) {
            appendHex(out, r.bytes[i]);
            out += ' ';
        }
        return;
    case LogRecord::Kind::Note:
        out += r.label;
        out += ": ";
        out += r.text;
        return;
    case LogRecord::Kind::Text:
        out += r.text;
        return;
    case LogRecord::Kind::Frame:
        appendFrameShown(out, r, spelling);
        return;
    case LogRecord::Kind::Port:
        appendPortShown(out, r);
        return;
    }
}

// The key is escaped like any other string, because a note brings its own.
void appendKey(std::string& out, std::string_view key) {
    appendJsonString(out, key);
    out += ':';
}

// Writes no comma on either side: whether one is needed depends on what the caller puts before and
// after the time.
void appendTime(std::string& out, std::int64_t time) {
    out += "\"time\":\"";
    LogTime::appendIso(out, time);
    out += '"';
}

// Keys in alphabetical order, as for every record.
void appendFrameJson(std::string& out, const LogRecord& r) {
    using Piece = FrameReader::Piece::Kind;
    const bool whole = r.piece != Piece::Loose && r.count == CommandFrame::Size;
    // Without a whole frame the contents stay at their defaults and are not written: the argument,
    // code, instruction and write keys are left out, and "frame" says "none".
    const FrameCheck::Contents c = whole ? FrameCheck::contentsOf(r.bytes) : FrameCheck::Contents{};
    if (whole) {
        out += "\"argument\":";
        appendNumber(out, c.argument);
        out += ',';
    }
    out += "\"bytes\":[";
    appendValues(out, r.bytes, r.count);
    out += "],";
    if (whole) {
        out += "\"code\":";
        appendNumber(out, c.code);
        out += ',';
    }
    out += "\"direction\":\"received\",\"frame\":";
    out += !whole ? "\"none\"," : r.piece == Piece::BadChecksum ? "\"bad checksum\"," : "\"good\",";
    if (whole) {
        out += "\"instruction\":";
        appendJsonString(out, FrameCheck::instructionName(c.code));
        out += ',';
    }
    appendTime(out, r.time);
    // "write" sorts behind "time" and may be missing, so it brings its comma in front, where the
    // optional keys above carry theirs behind.
    if (whole)
        out += c.write ? ",\"write\":true" : ",\"write\":false";
}

// Device, rate and reason may be missing. Each key takes its comma with it, and the time, which is
// present in every record, closes the list without one.
void appendPortJson(std::string& out, const LogRecord& r) {
    if (!r.device.empty()) {
        appendKey(out, "device");
        appendJsonString(out, r.device);
        out += ',';
    }
    appendKey(out, "event");
    appendJsonString(out, eventName(r.event));
    out += ',';
    appendKey(out, "port");
    appendJsonString(out, r.port);
    out += ',';
    if (r.rate) {
        out += "\"rate\":";
        appendNumber(out, *r.rate);
        out += ',';
    }
    if (!r.text.empty()) {
        appendKey(out, "reason");
        appendJsonString(out, r.text);
        out += ',';
    }
    appendTime(out, r.time);
}

// Takes no spelling: the bytes are decimal numbers here, as JSON has no hexadecimal ones. Every
// branch must end without a comma, since the closing brace follows directly.
void appendJson(std::string& out, const LogRecord& r) {
    out += '{';
    switch (r.kind) {
    case LogRecord::Kind::Sent:
    case LogRecord::Kind::Received:
        out += "\"bytes\":[";
        appendValues(out, r.bytes, r.count);
        out += r.kind == LogRecord::Kind::Sent ? "],\"direction\":\"sent\","
                                               : "],\"direction\":\"received\",";
        // Written as strings, not numbers, because a field may hold any text; "bytes" tells what
        // those texts became.
        if (r.fields) {
            out += "\"fields\":[";
            for (std::size_t i = 0; i < r.fields->size(); ++i) {
                if (i > 0)
                    out += ',';
                appendJsonString(out, (*r.fields)[i]);
            }
            out += "],";
        }
        appendTime(out, r.time);
        break;
    case LogRecord::Kind::Note:
        // Keys in alphabetical order, as for the exchange's records.
        if (r.key < "time") {
            // The key's own spelling decides its place: "error" goes before "time", "warning"
            // after it.
            appendKey(out, r.key);
            appendJsonString(out, r.text);
            out += ',';
            appendTime(out, r.time);
        } else {
            appendTime(out, r.time);
            out += ',';
            appendKey(out, r.key);
            appendJsonString(out, r.text);
        }
        break;
    case LogRecord::Kind::Text:
        appendKey(out, "line");
        appendJsonString(out, r.text);
        out += ',';
        appendTime(out, r.time);
        break;
    case LogRecord::Kind::Frame:
        appendFrameJson(out, r);
        break;
    case LogRecord::Kind::Port:
        appendPortJson(out, r);
        break;
    }
    out += '}';
}

// Length of the valid UTF-8 sequence at `at`, or 0.
std::size_t utf8Sequence(std::string_view text, std::size_t at) {
    // `at` must lie inside the text. An ASCII byte also gives 0, so the caller handles those
    // itself.
    const auto c = std::uint8_t(text[at]);
    std::size_t length;
    std::uint32_t lowest;
    // C0 and C1 could only begin a needlessly long spelling, F5 and above a code past 10FFFF, and
    // 80 to BF only continue a sequence; none of them may open one.
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
        lowest = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        lowest = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (at + length > text.size())
        return 0;
    // Keeps the payload bits of the first byte: for length 3 the mask is 0x0F, so E2 82 AC starts
    // with 2, grows to 0x82 and ends as 0x20AC.
    std::uint32_t code = c & (0xffu >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = std::uint8_t(text[at + i]);
        if ((next & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3f);
    }
    // The bytes may be well formed and the code still not allowed: E0 80 AF gives 0x2F, which
    // needs no three bytes, and ED A0 80 gives D800, half of a surrogate pair.
    if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

} // namespace

// Whatever bytes come in, what is added is a quoted JSON string in valid UTF-8, so text from a
// device or a file cannot break the record.
void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = std::uint8_t(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8Sequence(text, i);
            if (length == 0) {
                // The replacement character U+FFFD stands for one byte only, and reading resumes
                // at the next: E2 82 followed by "A" gives two of them and then the "A", which is
                // not lost.
                out += "\xef\xbf\xbd";
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        // The byte is already in `c`, so the index can move on here once for all the cases below.
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += Hex[c >> 4];
                out += Hex[c & 0xf];
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

// Port events are left out of the shown form only. append does not ask this itself and would write
// such a record, so the caller has to test first.
bool carries(Format format, const LogRecord& record) {
    return format != Format::Shown || record.kind != LogRecord::Kind::Port;
}

void append(std::string& out, Format format, const LogRecord& record, Bytes spelling) {
    switch (format) {
    case Format::Shown:
        appendShown(out, record, spelling);
        return;
    case Format::Timed:
        // The time goes in front of the same text that the shown form has, so the two differ in
        // nothing else.
        LogTime::appendIso(out, record.time);
        out += ' ';
        appendShown(out, record, spelling);
        return;
    case Format::Json:
        appendJson(out, record);
        return;
    }
}

// Builds a new string for each record; append lets a caller that writes many of them reuse one.
std::string text(Format format, const LogRecord& record, Bytes spelling) {
    std::string out;
    append(out, format, record, spelling);
    return out;
}

} // namespace LogFormat
