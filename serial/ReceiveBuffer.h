#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

// The unread received bytes of a port, oldest first, in a fixed ring of places. Bytes come in as
// blocks (straight from the port's read buffer) and go out one at a time or as a whole group
// (the window stores each group with one copy), so the reading end is kept to a few
// instructions. Each block keeps when
// it was read from the device, so the unread bytes tell when the oldest of them came.
class ReceiveBuffer {
public:
    // `capacity` must be a power of two: positions wrap by masking.
    explicit ReceiveBuffer(std::size_t capacity)
        : m_bytes(capacity)
        , m_mask(capacity - 1) {}

    std::size_t capacity() const { return m_bytes.size(); }
    std::size_t size() const { return m_tail - m_head; }
    bool empty() const { return m_tail == m_head; }
    bool full() const { return size() == capacity(); }
    std::size_t room() const { return capacity() - size(); }

    // Caller checks !empty().
    std::uint8_t take() { return m_bytes[m_head++ & m_mask]; }
    // The oldest `count` bytes, or all there are when fewer, copied to `out` in at most two
    // pieces (the ring's end and its start); returns how many.
    std::size_t takeInto(std::uint8_t* out, std::size_t count) {
        const std::size_t n = count < size() ? count : size();
        if (n == 0)
            return 0;
        const std::size_t at = m_head & m_mask;
        const std::size_t first = n < capacity() - at ? n : capacity() - at;
        std::memcpy(out, m_bytes.data() + at, first);
        std::memcpy(out + first, m_bytes.data(), n - first);
        m_head += n;
        return n;
    }

    // The free places that follow one another from the write position: fill some of them, then
    // commit() how many were filled. At most two rounds fill the whole room.
    std::uint8_t* writeBlock(std::size_t* length) {
        const std::size_t at = m_tail & m_mask;
        const std::size_t untilEnd = capacity() - at;
        *length = room() < untilEnd ? room() : untilEnd;
        return m_bytes.data() + at;
    }
    // The block's bytes, read from the device at `readTime` (LogTime's milliseconds).
    void commit(std::size_t count, std::int64_t readTime) {
        if (count == 0)
            return;
        m_tail += count;
        if (m_markCount == MaxMarks) {
            // Only a reader that leaves many blocks unread gets here: the newest block then
            // counts as read with the one before it.
            m_marks[(m_markHead + MaxMarks - 1) % MaxMarks].end = m_tail;
            return;
        }
        m_marks[(m_markHead + m_markCount++) % MaxMarks] = {m_tail, readTime};
    }
    // When the oldest unread byte was read, as its block was committed; 0 when none is unread.
    // Forgets, on the way, the marks of blocks read up (none of them shows here again).
    std::int64_t oldestReadTime() const {
        while (m_markCount > 0 && m_marks[m_markHead].end <= m_head) {
            m_markHead = (m_markHead + 1) % MaxMarks;
            --m_markCount;
        }
        return m_markCount > 0 && !empty() ? m_marks[m_markHead].time : 0;
    }

    // Moves the unread bytes to the front, so that writeBlock() offers the whole room at once
    // (a group that must not be cut is read in one go).
    void makeRoomContiguous() {
        const std::size_t unread = size();
        const std::size_t at = m_head & m_mask;
        if (unread > 0 && at != 0)
            std::rotate(m_bytes.begin(), m_bytes.begin() + std::ptrdiff_t(at), m_bytes.end());
        for (std::size_t i = 0; i < m_markCount; ++i) {
            Mark& mark = m_marks[(m_markHead + i) % MaxMarks];
            mark.end = mark.end > m_head ? mark.end - m_head : 0;
        }
        m_head = 0;
        m_tail = unread;
    }

    void clear() {
        m_head = m_tail = 0;
        m_markHead = m_markCount = 0;
    }

private:
    // Where a committed block ends (a count of bytes put in) and when it was read.
    struct Mark {
        std::size_t end = 0;
        std::int64_t time = 0;
    };
    static constexpr std::size_t MaxMarks = 16;

    std::vector<std::uint8_t> m_bytes;
    std::size_t m_mask;
    std::array<Mark, MaxMarks> m_marks{};
    mutable std::size_t m_markHead = 0, m_markCount = 0; // read-up marks go when next looked at
    // Free-running counts of bytes put in and taken out; their difference is the fill.
    std::size_t m_head = 0;
    std::size_t m_tail = 0;
};
