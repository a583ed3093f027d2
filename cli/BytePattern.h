#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// What an expect asks to come next: bytes in order, "*" standing for any byte (as a replies
// file takes it), and, asked as "frame", six bytes that make a frame whose checksum adds up by
// the one frame rule (FrameCheck), perhaps of given bytes ("frame 128 10 * * * *").
class BytePattern {
public:
    BytePattern() = default;
    // Exactly these bytes.
    explicit BytePattern(std::vector<std::uint8_t> bytes)
        : m_bytes(std::move(bytes)) {}

    // The words of an expect before its "within": "128 * 1 0 0 *", "frame", "frame B1 .. B6".
    // Throws Failure::usage for a word that is no byte and for a frame that is not six.
    static BytePattern parse(std::string_view words);
    // "*": any byte; nothing when the word is neither "*" nor a byte.
    static bool isAny(std::string_view word) { return word == "*"; }

    // Empty again, the room kept.
    void clear() {
        m_bytes.clear();
        m_any.clear();
        m_frame = false;
    }
    void add(std::uint8_t byte);
    void addAny();
    // Asks that the bytes make a frame whose checksum adds up; throws Failure::usage when they
    // are not six (none yet: six of any byte).
    void askFrame();

    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    bool matches(std::size_t index, std::uint8_t byte) const {
        return m_bytes[index] == byte || (!m_any.empty() && m_any[index]);
    }
    bool isAny(std::size_t index) const { return !m_any.empty() && m_any[index]; }
    bool hasAny() const { return !m_any.empty(); }
    bool frame() const { return m_frame; }
    // The values, 0 where any byte goes.
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

    // "128 * 1 0 0 *", "a frame with a good checksum", "a frame 128 10 * * * * with a good
    // checksum"; past `most` bytes only their count, as ByteList::shortText.
    QString text(std::size_t most = 20) const;

private:
    std::vector<std::uint8_t> m_bytes;
    std::vector<bool> m_any; // empty while no byte is any
    bool m_frame = false;
};
