/*
 * Appends records in a fixed order: beginRecord() finds room and places the time step, the body
 * and end word are written, and endRecord() counts the record. Until it is counted, a record is
 * invisible to readers and its space can be reused. Lines do all this in one call; a received
 * group is split between beginReceived() and commitReceived(), with the caller filling the bytes
 * in between. about() reads back from a line's index through its block.
 */
#include "LogRecordStore.h"

#include "LogLine.h"

#include <cstring>

using namespace LogTimeSteps;

// The supply reserves room in m_blocks while it is being constructed, so m_blocks must stay
// declared before it.
LogRecordStore::LogRecordStore(std::size_t limitBytes, Clock clock)
    : m_supply(m_blocks, limitBytes)
    , m_index(m_blocks)
    , m_text(m_blocks, m_index)
    , m_clock(clock) {}

std::uint8_t* LogRecordStore::beginRecord(std::size_t body, std::int64_t time,
                                          std::uint32_t* endBits) {
    if (m_supply.full())
        return nullptr;
    std::int64_t step = 0;
    LogBlock* b = nullptr;
    if (!m_blocks.empty()) {
        LogBlock& last = *m_blocks.back();
        // The step is negative when the clock went back or a group was read before the newest
        // record was logged. A block without records has no last time to subtract.
        step = last.records > 0 ? time - last.lastTime : 0;
        // A wide block is never added to: its end words have no bits for a step.
        if (!last.wide() && last.fits(LogBlock::stepBytes(step) + body))
            b = &last;
    }
    if (!b) {
        // The step's bytes are not asked for, because a first record has step 0, which its end
        // word holds.
        b = m_supply.next(body);
        if (!b)
            return nullptr;
        b->firstRecord = m_recordCount;
        step = 0; // a block's first record: its time is the block's
    }
    return b->beginRecord(step, endBits);
}

void LogRecordStore::endRecord(std::uint32_t end, std::int64_t time) {
    m_blocks.back()->endRecord(end, time);
    ++m_recordCount;
}

bool LogRecordStore::appendText(QStringView line) {
    const QByteArray utf8 = line.toUtf8();
    return appendTextUtf8(utf8.constData(), std::size_t(utf8.size()));
}

bool LogRecordStore::appendTextUtf8(const char* utf8, std::size_t size) {
    Q_ASSERT(!m_receiving);
    const std::int64_t time = m_clock();
    std::uint32_t bits;
    std::uint8_t* at = beginRecord(1 + size, time, &bits);
    if (!at)
        return false;
    *at++ = LogBlock::Text;
    std::memcpy(at, utf8, size);
    LogBlock& b = *m_blocks.back();
    const auto end = std::uint32_t(at + size - b.bytes.get());
    // Slot b.records is the one after the last counted record, so it must be set before
    // endRecord() raises the count.
    b.setEnd(b.records, end | bits);
    endRecord(end, time);
    return true;
}

bool LogRecordStore::appendSent(
    const std::array<std::string_view, CommandFrame::Size>& fieldTexts) {
    Q_ASSERT(!m_receiving);
    const std::string line = LogLine::sent(fieldTexts);
    // The head's size must be known before room is asked for: five texts shorter than 128 bytes
    // take one length byte each, 6 with the tag.
    constexpr std::size_t Lengths = LogBlock::headValues(LogBlock::Frame);
    std::size_t head = 1;
    for (std::size_t i = 0; i < Lengths; ++i)
        head += leb128Size(fieldTexts[i].size());
    const std::int64_t time = m_clock();
    std::uint32_t bits;
    std::uint8_t* at = beginRecord(head + line.size(), time, &bits);
    if (!at)
        return false;
    *at++ = LogBlock::Frame;
    for (std::size_t i = 0; i < Lengths; ++i)
        at = writeLeb128(at, fieldTexts[i].size());
    std::memcpy(at, line.data(), line.size());
    LogBlock& b = *m_blocks.back();
    const auto end = std::uint32_t(at + line.size() - b.bytes.get());
    b.setEnd(b.records, end | bits);
    endRecord(end, time);
    return true;
}

std::uint8_t* LogRecordStore::beginReceived(std::size_t count) {
    return beginReceived(count, m_clock());
}

std::uint8_t* LogRecordStore::beginReceived(std::size_t count, std::int64_t readTime) {
    Q_ASSERT(!m_receiving);
    std::uint32_t bits;
    // Kept for commitReceived(), as the block learns a record's time only when it is counted.
    m_receivingTime = readTime;
    std::uint8_t* at = beginRecord(count, readTime, &bits);
    if (!at)
        return nullptr;
    m_receiving = true;
    LogBlock& b = *m_blocks.back();
    // The end is fixed here from `count`, so the caller has to fill exactly that many bytes.
    b.setEnd(b.records, std::uint32_t(at + count - b.bytes.get()) | bits | LogBlock::ReceivedFlag);
    return at;
}

void LogRecordStore::commitReceived() {
    Q_ASSERT(m_receiving);
    m_receiving = false;
    // Reads back the end word set by beginReceived(), still in the first uncounted slot; end()
    // masks off its flag and step.
    endRecord(m_blocks.back()->end(m_blocks.back()->records), m_receivingTime);
}

LogRecordStore::About LogRecordStore::about(int index) const {
    About about;
    if (index < 0 || index >= m_recordCount)
        return about;
    const LogBlock& b = *m_blocks[m_index.blockOfRecord(index)];
    const int local = index - b.firstRecord;
    // Adds up the steps from the block's first record, so the cost grows with the place in the
    // block: first time 1000 and steps 5 and 20 give 1025.
    about.time = b.time(local);
    about.kind = b.kindOf(local);
    if (about.kind == LogRecord::Kind::Received)
        b.body(local, &about.bytes);
    else if (about.kind == LogRecord::Kind::Sent)
        about.bytes = CommandFrame::Size;
    return about;
}
