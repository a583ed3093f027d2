#include "TextToNumber.h"

namespace {

template <typename Char> constexpr int hexDigitValue(Char c) {
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a') + 10;
    if (c >= 'A' && c <= 'F')
        return int(c - 'A') + 10;
    return -1;
}

template <typename Char> std::optional<std::int32_t> parse(std::basic_string_view<Char> text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;

    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == n)
        return std::nullopt; // a sign or a prefix with no digit after it, or no text at all

    // Leading zeros carry no value and may be as many as the operator likes.
    while (i < n && text[i] == '0' && i + 1 < n)
        ++i;

    const std::uint32_t base = hex ? 16 : 10;
    const std::size_t maxDigits = hex ? 8 : 10;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < n; ++i) {
        const int d = hexDigitValue(text[i]);
        if (d < 0 || std::uint32_t(d) >= base || ++digits > maxDigits)
            return std::nullopt;
        value = value * base + std::uint64_t(d);
    }

    if (hex) {
        // Eight hex digits are the 32 bits of a two's-complement number; a "-" negates them
        // with wrap-around, so -$FFFFFFFF is 1.
        const auto bits = static_cast<std::uint32_t>(value);
        return static_cast<std::int32_t>(negative ? 0u - bits : bits);
    }
    if (value > (negative ? 2147483648ull : 2147483647ull))
        return std::nullopt;
    const auto magnitude = static_cast<std::uint32_t>(value);
    return static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
}

} // namespace

std::optional<std::int32_t> parseWholeNumber(std::string_view text) {
    return parse(text);
}

std::optional<std::int32_t> parseWholeNumber(std::u16string_view text) {
    return parse(text);
}

std::int32_t TextToNumber(std::string_view text, std::int32_t fallback) {
    return parse(text).value_or(fallback);
}

std::int32_t TextToNumber(std::u16string_view text, std::int32_t fallback) {
    return parse(text).value_or(fallback);
}
