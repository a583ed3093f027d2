#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The one rule by which a field's text becomes a signed 32-bit whole number: optional leading
// spaces, one optional sign, then either decimal digits or a hexadecimal prefix ("$", "x", "X",
// "0x", "0X") and up to eight significant hex digits, up to the end of the text.

// The number that the text writes, or nothing when the text is not a valid whole number.
std::optional<std::int32_t> parseWholeNumber(std::string_view text);
std::optional<std::int32_t> parseWholeNumber(std::u16string_view text);

// parseWholeNumber, with `fallback` for every text that is not a valid whole number.
std::int32_t TextToNumber(std::string_view text, std::int32_t fallback);
std::int32_t TextToNumber(std::u16string_view text, std::int32_t fallback);
