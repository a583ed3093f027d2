#pragma once

#include "LogRecord.h"

#include <string>

// The one writer of the log's formats: the window's Save As and the companion tool's output and
// log file all write records through it.
//   Shown  the line as the window shows it ("MSG Sent: ...", "MSG Recv: ...").
//   Timed  the record's time (LogTime's ISO spelling), one blank, the line.
//   Json   one JSON object on one line, keys in alphabetical order: "bytes" (the values),
//          "direction" ("sent" or "received"), "fields" (a frame composed from field texts: the
//          six texts), "time"; a note is {key: value, "time": ...}, a line of text
//          {"line": text, "time": ...}.
// A record is appended without its line end, which the caller chooses.
namespace LogFormat {

enum class Format { Shown, Timed, Json };

void append(std::string& out, Format format, const LogRecord& record);
std::string text(Format format, const LogRecord& record);

// `text` as a JSON string, quotes included. Invalid UTF-8 becomes U+FFFD, one for each byte
// that starts no valid sequence, so the record stays readable JSON whatever a text held.
void appendJsonString(std::string& out, std::string_view text);

} // namespace LogFormat
