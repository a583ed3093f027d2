#include "LogRecordStore.h"

#include "LogLine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

// Makes the pages of a block taken ahead resident in one go, so the receive path does not stop
// at a page fault every 4 KB it writes. Where the host cannot, the pages come on first write.
void makeResident(std::uint8_t* bytes, std::size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const std::uintptr_t page = 4096;
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(bytes) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(bytes) + size) & ~(page - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)bytes;
    (void)size;
#endif
}

// Payload of one block: large enough that a flood of 8192-byte groups wastes little at block
// ends, small enough that obtaining the next one is cheap.
constexpr std::size_t BlockBytes = std::size_t(1) << 20;
// Given back to the program when the store turns full, so that showing the operator why and
// going on working find room.
constexpr std::size_t ReserveBytes = std::size_t(32) << 20;
// A record's end in its block, and whether it is a received group (else a line of text).
constexpr std::uint32_t ReceivedFlag = 0x80000000u;
constexpr std::uint32_t EndMask = 0x7fffffffu;
// Blocks whose line offsets are kept at once; others are summed again when asked for.
constexpr std::size_t KeptOffsetBlocks = 64;

qsizetype utf16Length(const std::uint8_t* utf8, std::size_t size) {
    qsizetype n = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = utf8[i];
        n += (c & 0xc0) != 0x80;
        n += c >= 0xf0; // beyond the basic plane: a surrogate pair
    }
    return n;
}

bool isAscii(const std::uint8_t* bytes, std::size_t size) {
    std::uint8_t all = 0;
    for (std::size_t i = 0; i < size; ++i)
        all |= bytes[i];
    return all < 0x80;
}

} // namespace

// One allocation: payload from the front, each record's end (4 bytes) from the back, so small
// groups and large ones fill a block alike.
struct LogRecordStore::Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint32_t capacity = 0;
    std::uint32_t used = 0;
    int records = 0;
    int firstRecord = 0;
    // Summed on demand: where the block's text starts, and the length of its first
    // `measuredRecords` lines with their breaks.
    mutable qsizetype textBase = 0;
    mutable qsizetype textLength = 0;
    mutable int measuredRecords = 0;

    std::uint32_t* endSlot(int local) const {
        return reinterpret_cast<std::uint32_t*>(bytes.get() + capacity) - 1 - local;
    }
    std::uint32_t endWord(int local) const {
        std::uint32_t word;
        std::memcpy(&word, endSlot(local), sizeof word);
        return word;
    }
    void setEnd(int local, std::uint32_t word) { std::memcpy(endSlot(local), &word, sizeof word); }
    std::uint32_t start(int local) const { return local == 0 ? 0 : endWord(local - 1) & EndMask; }
    std::uint32_t end(int local) const { return endWord(local) & EndMask; }
    bool received(int local) const { return endWord(local) & ReceivedFlag; }
    bool fits(std::size_t payload) const {
        return std::size_t(used) + payload + sizeof(std::uint32_t) * (std::size_t(records) + 1) <=
               capacity;
    }

    static std::unique_ptr<Block> make(std::size_t size) {
        auto b = std::unique_ptr<Block>(new (std::nothrow) Block);
        if (!b)
            return nullptr;
        // Aligned for the record ends at the back.
        size = (size + 3) & ~std::size_t(3);
        b->bytes.reset(new (std::nothrow) std::uint8_t[size]);
        if (!b->bytes)
            return nullptr;
        b->capacity = std::uint32_t(size);
        return b;
    }
};

LogRecordStore::LogRecordStore(std::size_t limitBytes)
    : m_limit(limitBytes) {
    m_blocks.reserve(4096);
    m_reserve.reset(new (std::nothrow) char[ReserveBytes]);
    reserveSpare(0);
}

LogRecordStore::~LogRecordStore() = default;

bool LogRecordStore::reserveSpare(std::size_t payload) {
    const std::size_t size = std::max(payload + sizeof(std::uint32_t), BlockBytes);
    if (m_limit > 0 && m_heldBytes + size > m_limit)
        return false;
    try {
        if (m_blocks.size() == m_blocks.capacity())
            m_blocks.reserve(m_blocks.size() * 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_spare = Block::make(size);
    if (!m_spare)
        return false;
    makeResident(m_spare->bytes.get(), m_spare->capacity);
    m_heldBytes += m_spare->capacity;
    return true;
}

void LogRecordStore::refuse() {
    m_full = true;
    if (m_spare)
        m_heldBytes -= m_spare->capacity;
    m_spare.reset();
    m_reserve.reset();
}

// The block that takes a record of `payload` bytes: the open one while it has room, else the
// spare held for it, replaced at once by the next spare so a refusal comes before, never
// during, a record.
LogRecordStore::Block* LogRecordStore::openBlockFor(std::size_t payload) {
    if (m_full)
        return nullptr;
    if (!m_blocks.empty()) {
        Block& last = *m_blocks.back();
        if (last.fits(payload))
            return &last;
    }
    std::unique_ptr<Block> b;
    if (payload + sizeof(std::uint32_t) > BlockBytes) {
        // A line longer than a block (a pasted field) gets a block of its own.
        std::unique_ptr<Block> normal = std::move(m_spare);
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
    b->firstRecord = m_recordCount;
    m_blocks.push_back(std::move(b)); // room reserved in reserveSpare: cannot throw
    return m_blocks.back().get();
}

bool LogRecordStore::appendText(QStringView line) {
    const QByteArray utf8 = line.toUtf8();
    return appendTextUtf8(utf8.constData(), std::size_t(utf8.size()));
}

bool LogRecordStore::appendTextUtf8(const char* utf8, std::size_t size) {
    Q_ASSERT(!m_receiving);
    Block* b = openBlockFor(size);
    if (!b)
        return false;
    std::memcpy(b->bytes.get() + b->used, utf8, size);
    b->used += std::uint32_t(size);
    b->setEnd(b->records++, b->used);
    ++m_recordCount;
    return true;
}

std::uint8_t* LogRecordStore::beginReceived(std::size_t count) {
    Q_ASSERT(!m_receiving);
    Block* b = openBlockFor(count);
    if (!b)
        return nullptr;
    m_receiving = true;
    b->setEnd(b->records, (b->used + std::uint32_t(count)) | ReceivedFlag);
    return b->bytes.get() + b->used;
}

void LogRecordStore::commitReceived() {
    Q_ASSERT(m_receiving);
    m_receiving = false;
    Block& b = *m_blocks.back();
    const std::uint32_t end = b.endWord(b.records) & EndMask;
    m_receivedBytes += end - b.used;
    b.used = end;
    ++b.records;
    ++m_recordCount;
}

// ---- lengths and offsets ---------------------------------------------------------------------

qsizetype LogRecordStore::recordTextLength(const Block& b, int local) const {
    const std::uint8_t* p = b.bytes.get() + b.start(local);
    const std::size_t n = b.end(local) - b.start(local);
    if (b.received(local))
        return qsizetype(LogLine::receivedLength(p, n)) + 1;
    return utf16Length(p, n) + 1;
}

void LogRecordStore::measureTo(int block) const {
    // Blocks are summed in order, each line once; only the open block grows afterwards.
    static_assert(sizeof(qsizetype) >= 8, "log offsets need 64 bits");
    for (int k = m_measured; k <= block && k < int(m_blocks.size()); ++k) {
        const Block& b = *m_blocks[k];
        while (b.measuredRecords < b.records)
            b.textLength += recordTextLength(b, b.measuredRecords++);
        if (k + 1 < int(m_blocks.size())) {
            m_blocks[k + 1]->textBase = b.textBase + b.textLength;
            m_measured = k + 1;
        }
    }
}

qsizetype LogRecordStore::textLength() const {
    if (m_blocks.empty())
        return 0;
    measureTo(int(m_blocks.size()) - 1);
    const Block& last = *m_blocks.back();
    return last.textBase + last.textLength;
}

const std::vector<std::uint32_t>& LogRecordStore::offsetsOf(int block) const {
    measureTo(block);
    auto it = m_offsets.find(block);
    if (it == m_offsets.end()) {
        if (m_offsets.size() >= KeptOffsetBlocks)
            m_offsets.clear();
        it = m_offsets.emplace(block, std::vector<std::uint32_t>{0}).first;
    }
    std::vector<std::uint32_t>& starts = it->second;
    const Block& b = *m_blocks[block];
    // The open block gains records: extend its offsets by the new ones only.
    while (int(starts.size()) <= b.records) {
        const int local = int(starts.size()) - 1;
        starts.push_back(starts.back() + std::uint32_t(recordTextLength(b, local)));
    }
    return starts;
}

int LogRecordStore::blockOfRecord(int index) const {
    const auto it =
        std::upper_bound(m_blocks.begin(), m_blocks.end(), index,
                         [](int i, const std::unique_ptr<Block>& b) { return i < b->firstRecord; });
    return int(it - m_blocks.begin()) - 1;
}

int LogRecordStore::blockOfPosition(qsizetype position) const {
    measureTo(int(m_blocks.size()) - 1);
    const auto it = std::upper_bound(
        m_blocks.begin(), m_blocks.end(), position,
        [](qsizetype p, const std::unique_ptr<Block>& b) { return p < b->textBase; });
    return int(it - m_blocks.begin()) - 1;
}

qsizetype LogRecordStore::lineStart(int index) const {
    if (index >= m_recordCount)
        return textLength();
    if (index <= 0)
        return 0;
    const int b = blockOfRecord(index);
    const Block& block = *m_blocks[b];
    return block.textBase + offsetsOf(b)[index - block.firstRecord];
}

qsizetype LogRecordStore::lineLength(int index) const {
    if (index < 0 || index >= m_recordCount)
        return 0;
    const int b = blockOfRecord(index);
    return recordTextLength(*m_blocks[b], index - m_blocks[b]->firstRecord) - 1;
}

int LogRecordStore::lineAt(qsizetype position) const {
    if (position >= textLength())
        return m_recordCount;
    const int b = blockOfPosition(std::max<qsizetype>(position, 0));
    const Block& block = *m_blocks[b];
    const std::vector<std::uint32_t>& starts = offsetsOf(b);
    const auto local = std::uint32_t(std::max<qsizetype>(position, 0) - block.textBase);
    const auto it = std::upper_bound(starts.begin(), starts.begin() + block.records, local);
    return block.firstRecord + int(it - starts.begin()) - 1;
}

// ---- text on demand --------------------------------------------------------------------------

void LogRecordStore::formatLine(int index, Line* out) const {
    out->latin1.clear();
    out->wide.clear();
    out->isWide = false;
    if (index < 0 || index >= m_recordCount)
        return;
    const int bi = blockOfRecord(index);
    const Block& b = *m_blocks[bi];
    const int local = index - b.firstRecord;
    const auto* p = b.bytes.get() + b.start(local);
    const std::size_t n = b.end(local) - b.start(local);
    if (b.received(local)) {
        LogLine::appendReceived(out->latin1, p, n);
    } else if (isAscii(p, n)) {
        out->latin1.assign(reinterpret_cast<const char*>(p), n);
    } else {
        out->wide = QString::fromUtf8(reinterpret_cast<const char*>(p), qsizetype(n));
        out->isWide = true;
    }
}

QString LogRecordStore::line(int index) const {
    Line l;
    formatLine(index, &l);
    return l.isWide ? l.wide : QString::fromLatin1(l.latin1.data(), qsizetype(l.latin1.size()));
}

void LogRecordStore::appendRecordUtf16(const Block& b, int local, QString* out) const {
    const auto* p = b.bytes.get() + b.start(local);
    const std::size_t n = b.end(local) - b.start(local);
    if (b.received(local)) {
        const qsizetype at = out->size();
        out->resize(at + qsizetype(LogLine::receivedRoom(n)) + 1);
        auto* begin = reinterpret_cast<char16_t*>(out->data()) + at;
        char16_t* end = LogLine::writeReceived(begin, p, n);
        *end++ = u'\n';
        out->resize(at + (end - begin));
    } else {
        out->append(QString::fromUtf8(reinterpret_cast<const char*>(p), qsizetype(n)));
        out->append(u'\n');
    }
}

QString LogRecordStore::text(qsizetype from, qsizetype to) const {
    const qsizetype length = textLength();
    from = std::clamp<qsizetype>(from, 0, length);
    to = std::clamp<qsizetype>(to, from, length);
    QString out;
    if (from == to)
        return out;
    out.reserve(to - from + qsizetype(LogLine::receivedRoom(8192)) + 2);
    int index = lineAt(from);
    const qsizetype skip = from - lineStart(index);
    int bi = blockOfRecord(index);
    while (out.size() < skip + (to - from) && bi < int(m_blocks.size())) {
        const Block& b = *m_blocks[bi];
        for (int local = index - b.firstRecord; local < b.records; ++local, ++index) {
            appendRecordUtf16(b, local, &out);
            if (out.size() >= skip + (to - from))
                break;
        }
        ++bi;
    }
    out.truncate(skip + (to - from));
    if (skip > 0)
        out.remove(0, skip);
    out.squeeze();
    return out;
}

bool LogRecordStore::writeUtf8(const std::function<bool(const char*, std::size_t)>& sink) const {
    std::string chunk;
    constexpr std::size_t ChunkBytes = std::size_t(4) << 20;
    chunk.reserve(ChunkBytes + LogLine::receivedRoom(8192) + 1);
    for (const auto& block : m_blocks) {
        const Block& b = *block;
        for (int local = 0; local < b.records; ++local) {
            const auto* p = b.bytes.get() + b.start(local);
            const std::size_t n = b.end(local) - b.start(local);
            if (b.received(local)) {
                LogLine::appendReceived(chunk, p, n);
            } else if (n > ChunkBytes) {
                if (!sink(chunk.data(), chunk.size()) || !sink(reinterpret_cast<const char*>(p), n))
                    return false;
                chunk.clear();
            } else {
                chunk.append(reinterpret_cast<const char*>(p), n);
            }
            chunk += '\n';
            if (chunk.size() >= ChunkBytes) {
                if (!sink(chunk.data(), chunk.size()))
                    return false;
                chunk.clear();
            }
        }
    }
    return chunk.empty() || sink(chunk.data(), chunk.size());
}
