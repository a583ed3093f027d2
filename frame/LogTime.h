#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The times of the exchange log: milliseconds since 1970-01-01 00:00 UTC on the system's own
// clock (the clock of file times and of other programs' logs, so a saved log lines up with them),
// written in ISO 8601 with milliseconds and "Z".
namespace LogTime {

// Now, to the millisecond.
std::int64_t now();

// "2026-12-22T09:41:07.412Z": the timed log's and the JSON records' spelling.
void appendIso(std::string& out, std::int64_t ms);
std::string iso(std::int64_t ms);
// "2026-12-22 09:41:07.412 UTC": as the operator reads it.
std::string readable(std::int64_t ms);
// Reads the ISO spelling back, exactly as written; nothing for any other text.
std::optional<std::int64_t> parseIso(std::string_view text);

} // namespace LogTime
