#include "LogRecordStore.h"

#include "HostMemory.h"
#include "LineFacts.h"
#include "LogLine.h"
#include "LogTimeSteps.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

using namespace LogTimeSteps;

namespace {

// Payload of one block: large enough that a flood of 8192-byte groups wastes little at block
// ends, small enough that obtaining the next one is cheap.
constexpr std::size_t BlockBytes = std::size_t(1) << 20;
// Given back to the program when the store turns full, so that showing the operator why and
// going on working find room.
constexpr std::size_t ReserveBytes = std::size_t(32) << 20;
// A record's end word: whether it is a received group (else a line of text), the step of its time
// from the record before it (in a block of the usual size, whose ends need fewer bits), and its
// end in the block. A step that does not fit (a second or more, or back) is marked there and
// kept at the front of the record's payload instead.
constexpr std::uint32_t ReceivedFlag = 0x80000000u;
constexpr std::uint32_t WideEndMask = 0x7fffffffu; // a block of one long line: no step bits
constexpr int EndBits = 21;
constexpr std::uint32_t EndMask = (1u << EndBits) - 1;
constexpr std::uint32_t StepMask = 0x3ffu;
constexpr std::uint32_t StepInPayload = StepMask;
static_assert(BlockBytes <= EndMask, "a usual block's ends fit their bits");
static_assert(((StepMask << EndBits) & ReceivedFlag) == 0, "the step's bits are its own");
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

// A line of text keeps, after its time step, how many field lengths follow: 0 for a line as
// given, 5 for a sent frame (the sixth text is the rest of the line).
constexpr std::uint8_t FrameFieldLengths = CommandFrame::Size - 1;

bool isAscii(const std::uint8_t* bytes, std::size_t size) {
    std::uint8_t all = 0;
    for (std::size_t i = 0; i < size; ++i)
        all |= bytes[i];
    return all < 0x80;
}

} // namespace

// One allocation: payload from the front, each record's end word (4 bytes) from the back, so small
// groups and large ones fill a block alike. A record's payload is its time step when its end word
// has no room for it, then (a line of text) its field lengths, then its body: the group's bytes
// or the line's UTF-8.
struct LogRecordStore::Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint32_t capacity = 0;
    std::uint32_t used = 0;
    int records = 0;
    int firstRecord = 0;
    std::int64_t firstTime = 0; // of its first record
    std::int64_t lastTime = 0;  // of its newest record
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
    // A block of one line longer than the usual block; its record's step is 0 (the first).
    bool wide() const { return capacity > BlockBytes; }
    std::uint32_t start(int local) const { return local == 0 ? 0 : end(local - 1); }
    std::uint32_t end(int local) const { return endWord(local) & (wide() ? WideEndMask : EndMask); }
    bool received(int local) const { return endWord(local) & ReceivedFlag; }
    std::uint32_t stepBits(int local) const {
        return wide() ? 0 : (endWord(local) >> EndBits) & StepMask;
    }
    // Milliseconds since the block's record before (0 for the first).
    std::int64_t step(int local) const {
        const std::uint32_t bits = stepBits(local);
        if (bits != StepInPayload)
            return bits;
        std::int64_t s;
        readStep(bytes.get() + start(local), &s);
        return s;
    }
    // Where the record's field lengths (a line) or bytes (a group) begin, after its time step.
    const std::uint8_t* afterStep(int local) const {
        const std::uint8_t* p = bytes.get() + start(local);
        return stepBits(local) == StepInPayload ? skipStep(p) : p;
    }
    // The group's bytes or the line's UTF-8.
    const std::uint8_t* body(int local, std::size_t* size) const {
        const std::uint8_t* p = afterStep(local);
        if (!received(local)) {
            const std::uint8_t lengths = *p++;
            for (std::uint8_t i = 0; i < lengths; ++i)
                p = skipLeb128(p);
        }
        *size = std::size_t(bytes.get() + end(local) - p);
        return p;
    }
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

LogRecordStore::LogRecordStore(std::size_t limitBytes, Clock clock)
    : m_limit(limitBytes)
    , m_clock(clock) {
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
    HostMemory::makeResident(m_spare->bytes.get(), m_spare->capacity);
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

// The open block while it has room, else the spare held for it, replaced at once by the next
// spare so a refusal comes before, never during, a record.
LogRecordStore::Block* LogRecordStore::openBlockFor(std::size_t body, std::int64_t time,
                                                    std::int64_t* step) {
    if (m_full)
        return nullptr;
    if (!m_blocks.empty()) {
        Block& last = *m_blocks.back();
        *step = last.records > 0 ? time - last.lastTime : 0;
        if (!last.wide() && last.fits(stepBytes(*step) + body))
            return &last;
    }
    *step = 0; // a block's first record: its time is the block's
    const std::size_t payload = body;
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

std::size_t LogRecordStore::stepBytes(std::int64_t step) {
    return step >= 0 && step < StepInPayload ? 0 : stepSize(step);
}

std::uint8_t* LogRecordStore::beginRecord(std::size_t body, std::int64_t* time,
                                          std::uint32_t* endBits) {
    *time = m_clock();
    return beginRecordAt(body, *time, endBits);
}

std::uint8_t* LogRecordStore::beginRecordAt(std::size_t body, std::int64_t time,
                                            std::uint32_t* endBits) {
    std::int64_t step = 0;
    Block* b = openBlockFor(body, time, &step);
    if (!b)
        return nullptr;
    std::uint8_t* at = b->bytes.get() + b->used;
    if (stepBytes(step) == 0) {
        *endBits = std::uint32_t(step) << EndBits; // 0 in a wide block: its first record
        return at;
    }
    *endBits = StepInPayload << EndBits;
    return writeStep(at, step);
}

void LogRecordStore::endRecord(Block& b, std::uint32_t end, std::int64_t time) {
    if (b.records == 0)
        b.firstTime = time;
    b.lastTime = time;
    b.used = end;
    ++b.records;
    ++m_recordCount;
}

bool LogRecordStore::appendTextUtf8(const char* utf8, std::size_t size) {
    Q_ASSERT(!m_receiving);
    std::int64_t time;
    std::uint32_t bits;
    std::uint8_t* at = beginRecord(1 + size, &time, &bits);
    if (!at)
        return false;
    *at++ = 0; // no field lengths
    std::memcpy(at, utf8, size);
    Block& b = *m_blocks.back();
    const auto end = std::uint32_t(at + size - b.bytes.get());
    b.setEnd(b.records, end | bits);
    endRecord(b, end, time);
    return true;
}

bool LogRecordStore::appendSent(
    const std::array<std::string_view, CommandFrame::Size>& fieldTexts) {
    Q_ASSERT(!m_receiving);
    const std::string line = LogLine::sent(fieldTexts);
    std::size_t lengths = 1;
    for (std::size_t i = 0; i < FrameFieldLengths; ++i)
        lengths += leb128Size(fieldTexts[i].size());
    std::int64_t time;
    std::uint32_t bits;
    std::uint8_t* at = beginRecord(lengths + line.size(), &time, &bits);
    if (!at)
        return false;
    *at++ = FrameFieldLengths;
    for (std::size_t i = 0; i < FrameFieldLengths; ++i)
        at = writeLeb128(at, fieldTexts[i].size());
    std::memcpy(at, line.data(), line.size());
    Block& b = *m_blocks.back();
    const auto end = std::uint32_t(at + line.size() - b.bytes.get());
    b.setEnd(b.records, end | bits);
    endRecord(b, end, time);
    return true;
}

std::uint8_t* LogRecordStore::beginReceived(std::size_t count) {
    return beginReceived(count, m_clock());
}

std::uint8_t* LogRecordStore::beginReceived(std::size_t count, std::int64_t readTime) {
    Q_ASSERT(!m_receiving);
    std::uint32_t bits;
    m_receivingTime = readTime;
    std::uint8_t* at = beginRecordAt(count, readTime, &bits);
    if (!at)
        return nullptr;
    m_receiving = true;
    Block& b = *m_blocks.back();
    b.setEnd(b.records, std::uint32_t(at + count - b.bytes.get()) | bits | ReceivedFlag);
    return at;
}

void LogRecordStore::commitReceived() {
    Q_ASSERT(m_receiving);
    m_receiving = false;
    Block& b = *m_blocks.back();
    endRecord(b, b.end(b.records), m_receivingTime);
}

// ---- lengths and offsets ---------------------------------------------------------------------

qsizetype LogRecordStore::recordTextLength(const Block& b, int local) const {
    std::size_t n;
    const std::uint8_t* p = b.body(local, &n);
    if (b.received(local))
        return qsizetype(LogLine::receivedLength(p, n)) + BreakLength;
    return utf16Length(p, n) + BreakLength;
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

qsizetype LogRecordStore::outOfBreak(qsizetype position, int direction) const {
    const int line = lineAt(position);
    if (line >= m_recordCount)
        return position;
    const qsizetype breakStart = lineStart(line + 1) - BreakLength;
    if (position <= breakStart)
        return position;
    return direction > 0 ? breakStart + BreakLength : breakStart;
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
    std::size_t n;
    const std::uint8_t* p = b.body(local, &n);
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
    std::size_t n;
    const std::uint8_t* p = b.body(local, &n);
    if (b.received(local)) {
        const qsizetype at = out->size();
        out->resize(at + qsizetype(LogLine::receivedRoom(n)) + BreakLength);
        auto* begin = reinterpret_cast<char16_t*>(out->data()) + at;
        char16_t* end = LogLine::writeReceived(begin, p, n);
        *end++ = u'\r';
        *end++ = u'\n';
        out->resize(at + (end - begin));
    } else {
        out->append(QString::fromUtf8(reinterpret_cast<const char*>(p), qsizetype(n)));
        out->append(QStringView(LineBreak, BreakLength));
    }
}

QString LogRecordStore::text(qsizetype from, qsizetype to) const {
    const qsizetype length = textLength();
    from = std::clamp<qsizetype>(from, 0, length);
    to = std::clamp<qsizetype>(to, from, length);
    QString out;
    if (from == to)
        return out;
    out.reserve(to - from + qsizetype(LogLine::receivedRoom(LineFacts::LargestGroup)) + 2);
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

// ---- records -----------------------------------------------------------------------------------

LogRecordStore::About LogRecordStore::about(int index) const {
    About about;
    if (index < 0 || index >= m_recordCount)
        return about;
    const Block& b = *m_blocks[blockOfRecord(index)];
    const int local = index - b.firstRecord;
    about.time = b.firstTime;
    for (int i = 1; i <= local; ++i)
        about.time += b.step(i);
    std::size_t n;
    b.body(local, &n);
    if (b.received(local)) {
        about.kind = LogRecord::Kind::Received;
        about.bytes = n;
    } else if (*b.afterStep(local) == FrameFieldLengths) {
        about.kind = LogRecord::Kind::Sent;
        about.bytes = CommandFrame::Size;
    }
    return about;
}

namespace {
constexpr std::size_t ChunkBytes = std::size_t(4) << 20;
} // namespace

bool LogRecordStore::writeUtf8(const Sink& sink, LogFormat::Format format) const {
    if (format == LogFormat::Format::Shown)
        return writeShown(sink);
    std::string chunk;
    chunk.reserve(ChunkBytes + LogLine::receivedRoom(LineFacts::LargestGroup) + 256);
    for (const auto& block : m_blocks) {
        const Block& b = *block;
        std::int64_t time = b.firstTime;
        for (int local = 0; local < b.records; ++local) {
            time += local > 0 ? b.step(local) : 0;
            const std::uint8_t* p = b.afterStep(local);
            std::size_t n;
            const std::uint8_t* body = b.body(local, &n);
            if (b.received(local)) {
                LogFormat::append(chunk, format, LogRecord::received(time, body, n));
            } else if (*p == FrameFieldLengths) {
                // The six texts from the line, by the lengths kept with it.
                std::array<std::string_view, CommandFrame::Size> fields;
                const char* text = reinterpret_cast<const char*>(body) + LogLine::SentPrefix.size();
                const char* const end = reinterpret_cast<const char*>(body) + n;
                ++p;
                for (std::size_t i = 0; i < FrameFieldLengths; ++i) {
                    std::uint64_t length;
                    p = readLeb128(p, &length);
                    fields[i] = std::string_view(text, std::size_t(length));
                    text += length + 1;
                }
                fields[FrameFieldLengths] = std::string_view(text, std::size_t(end - text));
                CommandFrame bytes;
                LogFormat::append(chunk, format, LogRecord::sentFrame(time, fields, bytes));
            } else {
                LogFormat::append(chunk, format,
                                  LogRecord::line(time, {reinterpret_cast<const char*>(body), n}));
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

// The text exactly, with no record made of it: what Save As writes by default.
bool LogRecordStore::writeShown(const Sink& sink) const {
    std::string chunk;
    chunk.reserve(ChunkBytes + LogLine::receivedRoom(LineFacts::LargestGroup) + BreakLength);
    for (const auto& block : m_blocks) {
        const Block& b = *block;
        for (int local = 0; local < b.records; ++local) {
            std::size_t n;
            const std::uint8_t* p = b.body(local, &n);
            if (b.received(local)) {
                LogLine::appendReceived(chunk, p, n);
            } else if (n > ChunkBytes) {
                if (!sink(chunk.data(), chunk.size()) || !sink(reinterpret_cast<const char*>(p), n))
                    return false;
                chunk.clear();
            } else {
                chunk.append(reinterpret_cast<const char*>(p), n);
            }
            chunk += "\r\n";
            if (chunk.size() >= ChunkBytes) {
                if (!sink(chunk.data(), chunk.size()))
                    return false;
                chunk.clear();
            }
        }
    }
    return chunk.empty() || sink(chunk.data(), chunk.size());
}
