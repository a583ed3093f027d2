#pragma once

#include <algorithm>
#include <cstdint>

// What every line of this program runs (8 data bits, no parity, one stop bit) and the sizes the
// port gives its queues, for everything that reckons in characters or groups.
namespace LineFacts {

constexpr int BitsPerCharacter = 10; // start, 8 data, stop
// Receive and transmit queues of the port (InSize and OutSize).
constexpr int QueueSize = 4096;
// The port's receive buffer: the most bytes that one notification reports, one logged group.
constexpr int LargestGroup = 8192;

// The time `characters` take on the wire at `rate`, rounded up: a wait must never be shorter
// than the line needs. A rate below 1 counts as 1.
constexpr long long characterTimeMs(long long characters, std::int32_t rate) {
    const long long bitsPerSecond = std::max<std::int32_t>(rate, 1);
    return (characters * BitsPerCharacter * 1000 + bitsPerSecond - 1) / bitsPerSecond;
}

} // namespace LineFacts
