#include "LogLine.h"

#include "NumberToText.h"

#include <algorithm>

namespace LogLine {

namespace {

struct ByteTexts {
    std::array<std::array<char, MostPerByte>, 256> chars{};
    std::array<std::uint8_t, 256> length{};

    ByteTexts() {
        for (int value = 0; value < 256; ++value) {
            const std::string digits = NumberToText(value) + ' ';
            for (std::size_t i = 0; i < digits.size(); ++i)
                chars[std::size_t(value)][i] = digits[i];
            length[std::size_t(value)] = std::uint8_t(digits.size());
        }
    }
};

// Received lines are built byte by byte during a flood, and a record of a full group lists 8192
// values: each byte's text is made once, for both.
const ByteTexts& byteTexts() {
    static const ByteTexts texts;
    return texts;
}

} // namespace

std::string sent(const std::array<std::string_view, 6>& fieldTexts) {
    std::size_t length = SentPrefix.size() + fieldTexts.size() - 1;
    for (const std::string_view text : fieldTexts)
        length += text.size();
    std::string line;
    line.reserve(length);
    line += SentPrefix;
    for (std::size_t i = 0; i < fieldTexts.size(); ++i) {
        if (i > 0)
            line += ' ';
        line += fieldTexts[i];
    }
    return line;
}

std::string_view byteText(std::uint8_t value) {
    const ByteTexts& texts = byteTexts();
    return {texts.chars[value].data(), texts.length[value]};
}

namespace {
template <typename Char>
Char* writeReceivedAs(Char* at, const std::uint8_t* bytes, std::size_t count) {
    const ByteTexts& texts = byteTexts();
    at = std::copy(ReceivedPrefix.begin(), ReceivedPrefix.end(), at);
    for (std::size_t i = 0; i < count; ++i) {
        // The whole entry is copied (always four places); the end moves by its length.
        std::copy(texts.chars[bytes[i]].begin(), texts.chars[bytes[i]].end(), at);
        at += texts.length[bytes[i]];
    }
    return at;
}
} // namespace

char* writeReceived(char* out, const std::uint8_t* bytes, std::size_t count) {
    return writeReceivedAs(out, bytes, count);
}

char16_t* writeReceived(char16_t* out, const std::uint8_t* bytes, std::size_t count) {
    return writeReceivedAs(out, bytes, count);
}

void appendReceived(std::string& out, const std::uint8_t* bytes, std::size_t count) {
    const std::size_t start = out.size();
    out.resize(start + receivedRoom(count));
    char* const end = writeReceived(out.data() + start, bytes, count);
    out.resize(std::size_t(end - out.data()));
}

std::size_t receivedLength(const std::uint8_t* bytes, std::size_t count) {
    // A byte is its digits and a blank: two places, a third from 10 up, a fourth from 100 up.
    // The log measures every group of a flood as it draws, so the extra places are summed in
    // runs short enough for a byte-wide sum, which the compiler counts many bytes at a time.
    constexpr std::size_t Run = 96; // at most 2 extra places a byte: 192 fits a byte
    std::size_t length = ReceivedPrefix.size() + 2 * count;
    while (count > 0) {
        const std::size_t run = std::min(count, Run);
        std::uint8_t extra = 0;
        for (std::size_t i = 0; i < run; ++i)
            extra = std::uint8_t(extra + (bytes[i] >= 10) + (bytes[i] >= 100));
        length += extra;
        bytes += run;
        count -= run;
    }
    return length;
}

char* writeValues(char* at, const std::uint8_t* bytes, std::size_t count, char separator) {
    const ByteTexts& texts = byteTexts();
    for (std::size_t i = 0; i < count; ++i) {
        // The whole entry is copied (always four places); the end moves by its length, and the
        // entry's blank becomes the separator.
        std::copy(texts.chars[bytes[i]].begin(), texts.chars[bytes[i]].end(), at);
        at += texts.length[bytes[i]];
        at[-1] = separator;
    }
    return at;
}

} // namespace LogLine
