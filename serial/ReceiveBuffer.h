#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// The unread received bytes of a port, oldest first, in a fixed ring of places. Bytes come in as
// blocks (straight from the port's read buffer) and go out one at a time (the window reads a
// frame byte by byte), so the reading end is kept to a few instructions.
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

    // The free places that follow one another from the write position: fill some of them, then
    // commit() how many were filled. At most two rounds fill the whole room.
    std::uint8_t* writeBlock(std::size_t* length) {
        const std::size_t at = m_tail & m_mask;
        const std::size_t untilEnd = capacity() - at;
        *length = room() < untilEnd ? room() : untilEnd;
        return m_bytes.data() + at;
    }
    void commit(std::size_t count) { m_tail += count; }

    // Moves the unread bytes to the front, so that writeBlock() offers the whole room at once
    // (a group that must not be cut is read in one go).
    void makeRoomContiguous() {
        const std::size_t unread = size();
        const std::size_t at = m_head & m_mask;
        if (unread > 0 && at != 0)
            std::rotate(m_bytes.begin(), m_bytes.begin() + std::ptrdiff_t(at), m_bytes.end());
        m_head = 0;
        m_tail = unread;
    }

    void clear() { m_head = m_tail = 0; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_mask;
    // Free-running counts of bytes put in and taken out; their difference is the fill.
    std::size_t m_head = 0;
    std::size_t m_tail = 0;
};
