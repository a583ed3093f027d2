#pragma once

#include <cstdint>
#include <string_view>

// The line rate as the operator types it: the window's rate field and zeltorctl's --baud.
namespace RateText {

// The rate at start, and the rate of a text that is not a whole number.
inline constexpr std::int32_t DefaultRate = 9600;
inline constexpr const char* StartText = "9600";

// The text by the text-to-number rule, DefaultRate when it is not a whole number. 0 keeps the
// device's rate; a negative rate is the device's to refuse.
std::int32_t rate(std::string_view text);
std::int32_t rate(std::u16string_view text);

} // namespace RateText
