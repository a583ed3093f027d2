#pragma once

#include "LogRecord.h"

#include <string>

// The one writer of the log's formats: the window's Save As and the companion tool's output and
// log file all write records through it.
//   Shown  the line as the window shows it ("MSG Sent: ...", "MSG Recv: ..."); received bytes
//          read as frames as "frame: 128 10 1 0 0 139 (INST_TAV_STATUS, argument 1)", "bad
//          checksum: ..." or "no whole frame: 7 9". Port events are no line of the shown log.
//   Timed  the record's time (LogTime's ISO spelling), one blank, the line; a port event as
//          "port opened: COM16 (/dev/ttyUSB5), 9600 bit/s" (rate changed, refused, lost, closed).
//   Json   one JSON object on one line, keys in alphabetical order: "bytes" (the values),
//          "direction" ("sent" or "received"), "fields" (a frame composed from field texts: the
//          six texts), "time"; a note is {key: value, "time": ...}, a line of text
//          {"line": text, "time": ...}. Bytes read as frames add "frame" ("good", "bad
//          checksum", "none") and for a whole frame "argument", "code", "instruction" and
//          "write"; a port event is {"device", "event", "port", "rate", "reason", "time"}, the
//          device, rate and reason where it has them.
// A record is appended without its line end, which the caller chooses.
namespace LogFormat {

enum class Format { Shown, Timed, Json };
// How Shown and Timed spell the bytes of a line: in decimal, as the window does, or as two
// hexadecimal digits each ("80 0A", a frame sent from field texts by the bytes that went on the
// line). JSON always gives numbers.
enum class Bytes { Decimal, Hex };

// False for a record the format has no line for (a port event in the log as shown).
bool carries(Format format, const LogRecord& record);
void append(std::string& out, Format format, const LogRecord& record,
            Bytes spelling = Bytes::Decimal);
std::string text(Format format, const LogRecord& record, Bytes spelling = Bytes::Decimal);

// `text` as a JSON string, quotes included. Invalid UTF-8 becomes U+FFFD, one for each byte
// that starts no valid sequence, so the record stays readable JSON whatever a text held.
void appendJsonString(std::string& out, std::string_view text);

} // namespace LogFormat
