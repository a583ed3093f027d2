#pragma once

#include <cstddef>
#include <cstdint>

// How the log's store writes a record's time step (milliseconds from the record before it in its
// block) where the record's end word has no room for it (a second or more, or a step back): as
// LEB128 of step + 1, so steps under 16 s take two bytes; a step back (the clock was set back)
// is a 0 byte and the LEB128 of its size.
namespace LogTimeSteps {

inline std::size_t leb128Size(std::uint64_t value) {
    std::size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

inline std::uint8_t* writeLeb128(std::uint8_t* at, std::uint64_t value) {
    while (value >= 0x80) {
        *at++ = std::uint8_t(value | 0x80);
        value >>= 7;
    }
    *at++ = std::uint8_t(value);
    return at;
}

inline const std::uint8_t* readLeb128(const std::uint8_t* at, std::uint64_t* value) {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t byte = *at++;
        v |= std::uint64_t(byte & 0x7f) << shift;
        if (byte < 0x80)
            break;
    }
    *value = v;
    return at;
}

inline std::size_t stepSize(std::int64_t step) {
    return step >= 0 ? leb128Size(std::uint64_t(step) + 1)
                     : 1 + leb128Size(0 - std::uint64_t(step));
}

inline std::uint8_t* writeStep(std::uint8_t* at, std::int64_t step) {
    if (step >= 0)
        return writeLeb128(at, std::uint64_t(step) + 1);
    *at++ = 0;
    return writeLeb128(at, 0 - std::uint64_t(step));
}

inline const std::uint8_t* readStep(const std::uint8_t* at, std::int64_t* step) {
    std::uint64_t v;
    at = readLeb128(at, &v);
    if (v > 0) {
        *step = std::int64_t(v - 1);
        return at;
    }
    at = readLeb128(at, &v);
    *step = -std::int64_t(v);
    return at;
}

inline const std::uint8_t* skipLeb128(const std::uint8_t* at) {
    while (*at++ >= 0x80) {
    }
    return at;
}

inline const std::uint8_t* skipStep(const std::uint8_t* at) {
    return *at == 0 ? skipLeb128(at + 1) : skipLeb128(at);
}

} // namespace LogTimeSteps
