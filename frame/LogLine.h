#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The exchange log's line formats, in one place for the window, the log, the companion tool,
// the tests and the benchmarks. Texts are UTF-8; a line is given without its line break.
namespace LogLine {

inline constexpr std::string_view SentPrefix = "MSG Sent: ";
inline constexpr std::string_view ReceivedPrefix = "MSG Recv: ";
// Longest text of one received byte: three digits and the blank after them.
inline constexpr std::size_t MostPerByte = 4;

// "MSG Sent: " and the six field texts as they stand, BYTE1 first, one blank between them and
// none after the last: the texts, not the byte values, so an empty field shows as two blanks.
std::string sent(const std::array<std::string_view, 6>& fieldTexts);

// The decimal text of one received byte followed by its blank ("0 ", "255 ").
std::string_view byteText(std::uint8_t value);
// Appends "MSG Recv: " and each byte in decimal followed by one blank (no bytes: the bare
// prefix) to `out`.
void appendReceived(std::string& out, const std::uint8_t* bytes, std::size_t count);
// The length of that line, known without building it.
std::size_t receivedLength(const std::uint8_t* bytes, std::size_t count);
// The longest such line for `count` bytes: room enough to write one into.
constexpr std::size_t receivedRoom(std::size_t count) {
    return ReceivedPrefix.size() + MostPerByte * count;
}
// Writes the same line at `out`, which has receivedRoom(count) places, in 8-bit or 16-bit
// characters; returns the end of what was written.
char* writeReceived(char* out, const std::uint8_t* bytes, std::size_t count);
char16_t* writeReceived(char16_t* out, const std::uint8_t* bytes, std::size_t count);
// Writes each byte's decimal text followed by `separator` at `out`, which has MostPerByte
// places for each byte; returns the end of what was written. The record formats list values
// this way, by the same table of texts.
char* writeValues(char* out, const std::uint8_t* bytes, std::size_t count, char separator);

} // namespace LogLine
