/*
 * Builds a log line in a preallocated UTF-16 buffer, with m_length marking where the real text
 * ends. The constructor sizes the buffer and writes the prefix; each added byte then copies a
 * fixed-size entry from the shared table, and the buffer is enlarged when no whole entry fits.
 */
#include "ReceivedLine.h"

#include "NumberToText.h"

#include <array>
#include <cstring>

namespace {

// Longest text of a byte: three digits and the blank.
constexpr int MostPerByte = 4;

struct ByteText {
    char16_t chars[MostPerByte];
    int length;
};

const std::array<ByteText, 256>& byteTexts() {
    static const std::array<ByteText, 256> texts = [] {
        std::array<ByteText, 256> t{};
        for (int value = 0; value < 256; ++value) {
            const std::string digits = NumberToText(value) + ' ';
            ByteText& entry = t[std::size_t(value)];
            entry.length = int(digits.size());
            for (std::size_t i = 0; i < digits.size(); ++i)
                entry.chars[i] = char16_t(digits[i]);
        }
        return t;
    }();
    return texts;
}

constexpr char16_t Prefix[] = u"MSG Recv: ";
// Leaves out the literal's terminating zero, so the first number directly follows the prefix.
constexpr qsizetype PrefixLength = qsizetype(std::size(Prefix)) - 1;

} // namespace

ReceivedLine::ReceivedLine(int expectedBytes) {
    reserveFor(expectedBytes);
    std::memcpy(m_text.data(), Prefix, PrefixLength * sizeof(char16_t));
    m_length = PrefixLength;
}

// Negative counts are treated as zero, and one spare entry is added. Started with 0 the buffer
// holds 14 places; once "255 " fills them, the next add asks for 14 / 4 * 2 = 6 bytes and gets 38.
void ReceivedLine::reserveFor(int bytes) {
    m_text.resize(PrefixLength + qsizetype(MostPerByte) * (bytes > 0 ? bytes : 0) + MostPerByte);
}

void ReceivedLine::add(std::uint8_t value) {
    if (m_length + MostPerByte > m_text.size())
        reserveFor(int(m_text.size() / MostPerByte) * 2);
    // The whole table entry is copied (always four places) and the end moves by its length.
    const ByteText& entry = byteTexts()[value];
    std::memcpy(m_text.data() + m_length, entry.chars, sizeof entry.chars);
    m_length += entry.length;
}
