#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

// Pieces of the one-line messages on standard error.
namespace MessageText {

// The first bytes of a text quoted in a message; the rest is told by its count.
inline constexpr std::size_t MostQuoted = 80;

// Words taken from a script or replies file as they stand, with control characters and bytes
// that are no UTF-8 shown as \xNN: a NUL or an escape sequence must not cut or garble the line.
// Past the first `most` bytes only their count, "... 99,999,920 more bytes": a line of 100 MB
// is not a message of 100 MB.
QString quoted(std::string_view text, std::size_t most = MostQuoted);
// The same for a text that the program holds as a QString (an option's value).
QString quoted(const QString& text, std::size_t most = MostQuoted);
// 1999980 as "1,999,980".
QString count(std::uint64_t number);

} // namespace MessageText
