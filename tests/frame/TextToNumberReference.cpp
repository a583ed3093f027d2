/*
 * Reads text as a signed 32-bit whole number, decimal or hexadecimal, or gives nullopt. Leading
 * spaces, one sign and one hex prefix come off in that order, and what is left must be digits
 * only. Decimal is then limited by value, hex by its count of significant digits, with the bits
 * read as two's complement.
 */
#include "TextToNumberReference.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

bool allOf(const std::string& s, int (*pred)(int)) {
    // Empty text fails, so a lone "-" or "$" is no number.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [pred](char c) { return pred((unsigned char)c) != 0; });
}

int isDecimal(int c) {
    return c >= '0' && c <= '9';
}
int isHex(int c) {
    return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Compares two digit strings without leading zeros as numbers.
bool notGreater(const std::string& digits, const std::string& limit) {
    if (digits.size() != limit.size())
        return digits.size() < limit.size();
    // At equal length, text order is numeric order.
    return digits <= limit;
}

} // namespace

std::optional<std::int32_t> referenceWholeNumber(const std::string& text) {
    // Blank text gives npos, which min cuts to the size, so substr returns an empty string instead
    // of throwing.
    std::string rest = text.substr(std::min(text.find_first_not_of(' '), text.size()));
    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.erase(0, 1);
    }
    bool hex = false;
    for (const char* prefix : {"0x", "0X", "$", "x", "X"}) {
        if (rest.rfind(prefix, 0) == 0) {
            hex = true;
            rest.erase(0, std::char_traits<char>::length(prefix));
            break;
        }
    }
    if (!allOf(rest, hex ? isHex : isDecimal))
        return std::nullopt;
    const std::size_t firstSignificant = rest.find_first_not_of('0');
    const std::string digits =
        firstSignificant == std::string::npos ? std::string() : rest.substr(firstSignificant);

    if (hex) {
        if (digits.size() > 8)
            return std::nullopt;
        const unsigned long bits = digits.empty() ? 0 : std::strtoul(digits.c_str(), nullptr, 16);
        // FFFFFFFF becomes 4294967295 - 4294967296 = -1, so "-$FFFFFFFF" gives 1.
        const std::int64_t asSigned =
            bits >= 0x80000000ul ? std::int64_t(bits) - 0x100000000ll : std::int64_t(bits);
        std::int64_t value = negative ? -asSigned : asSigned;
        if (value == 2147483648ll) // minus the least value wraps onto itself
            value = -2147483648ll;
        return std::int32_t(value);
    }
    // The negative limit is one larger: -2147483648 passes, 2147483648 does not.
    if (!notGreater(digits, negative ? "2147483648" : "2147483647"))
        return std::nullopt;
    const long long magnitude = digits.empty() ? 0 : std::strtoll(digits.c_str(), nullptr, 10);
    return std::int32_t(negative ? -magnitude : magnitude);
}
