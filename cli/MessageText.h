#pragma once

#include <QString>

#include <cstdint>
#include <string_view>

// Pieces of the one-line messages on standard error.
namespace MessageText {

// Words taken from a script or replies file as they stand, with control characters and bytes
// that are no UTF-8 shown as \xNN: a NUL or an escape sequence must not cut or garble the line.
QString quoted(std::string_view text);
// 1999980 as "1,999,980".
QString count(std::uint64_t number);

} // namespace MessageText
