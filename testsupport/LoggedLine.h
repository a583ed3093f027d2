#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A log's lines as tests and benchmarks expect and read them back, in the log's own spelling
// (frame/'s LogLine): a received line made whole, and a line read back into its parts.
namespace LoggedLine {

// "MSG Recv: " and each byte in decimal followed by one blank; no bytes give the bare prefix.
std::string received(const std::uint8_t* bytes, std::size_t count);

// One line of a log read back.
struct Record {
    enum class Kind { Sent, Received, Other };
    Kind kind = Kind::Other;
    // Sent: the six field texts when the line splits into exactly six at its blanks (a field
    // text may itself hold blanks; then this is empty and `text` is all there is).
    std::vector<std::string> fields;
    // Received: the bytes, in arrival order.
    std::vector<std::uint8_t> bytes;
    // The whole line, as it stands.
    std::string text;
};

// Reads one line back. A "MSG Recv: " line counts as received only when every value is a byte
// in the log's own spelling (0..255, no leading zeros, each followed by one blank).
Record parse(std::string_view line);

} // namespace LoggedLine
