#include "LogBlockSupply.h"

#include "HostMemory.h"

#include <algorithm>
#include <new>

namespace {
// Given back to the program when the log turns full, so that showing the operator why and
// going on working find room.
constexpr std::size_t ReserveBytes = std::size_t(32) << 20;
} // namespace

LogBlockSupply::LogBlockSupply(LogBlocks& blocks, std::size_t limitBytes)
    : m_blocks(blocks)
    , m_limit(limitBytes) {
    m_blocks.reserve(4096);
    m_reserve.reset(new (std::nothrow) char[ReserveBytes]);
    reserveSpare(0);
}

bool LogBlockSupply::reserveSpare(std::size_t payload) {
    const std::size_t size = std::max(payload + sizeof(std::uint32_t), LogBlock::Bytes);
    if (m_limit > 0 && m_heldBytes + size > m_limit)
        return false;
    try {
        if (m_blocks.size() == m_blocks.capacity())
            m_blocks.reserve(m_blocks.size() * 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_spare = LogBlock::make(size);
    if (!m_spare)
        return false;
    HostMemory::makeResident(m_spare->bytes.get(), m_spare->capacity);
    m_heldBytes += m_spare->capacity;
    return true;
}

void LogBlockSupply::refuse() {
    m_full = true;
    if (m_spare)
        m_heldBytes -= m_spare->capacity;
    m_spare.reset();
    m_reserve.reset();
}

// The spare held for it, replaced at once by the next spare.
LogBlock* LogBlockSupply::next(std::size_t payload) {
    if (m_full)
        return nullptr;
    std::unique_ptr<LogBlock> b;
    if (payload + sizeof(std::uint32_t) > LogBlock::Bytes) {
        // A line longer than a block (a pasted field) gets a block of its own.
        std::unique_ptr<LogBlock> normal = std::move(m_spare);
        if (!normal || !reserveSpare(payload)) {
            m_spare = std::move(normal);
            return refuse(), nullptr;
        }
        b = std::move(m_spare);
        m_spare = std::move(normal);
    } else {
        if (!m_spare)
            return refuse(), nullptr;
        b = std::move(m_spare);
        // Failing, this block is the last one; the reserve goes back now, while the rest of the
        // program still has allocations to make before this block is used up.
        if (!reserveSpare(0))
            m_reserve.reset();
    }
    m_blocks.push_back(std::move(b)); // room reserved in reserveSpare: cannot throw
    return m_blocks.back().get();
}
