#pragma once

#include <string_view>

// The words of a script or replies line: runs of anything but blanks, read straight from the
// file's bytes without copying a line.
namespace Words {

inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The first word of `text` (no leading blanks), and `text` moved past it.
inline std::string_view takeWord(std::string_view& text) {
    std::size_t end = 0;
    while (end < text.size() && !isBlank(text[end]))
        ++end;
    const std::string_view word = text.substr(0, end);
    text = trimmed(text.substr(end));
    return word;
}

} // namespace Words
