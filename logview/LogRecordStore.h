#pragma once

#include "CommandFrame.h"
#include "LogFormat.h"
#include "LogTime.h"

#include <QString>
#include <QStringView>

#include <array>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The exchange log as records, append-only: a line given as text (a sent frame's line) keeps its
// UTF-8 bytes, a received group keeps its raw bytes, one byte per byte, so the log's memory
// follows what was received. The log's text (every record's line followed by a line break,
// carriage return and line feed, as the window appends them) is made on
// demand. Its length, and where each line starts, are summed per block and remembered, so any
// offset is found without formatting the text before it.
//
// Every record keeps the time it was logged, to the millisecond: a block knows the time of its
// first record, each record the step from the one before it, in spare bits of its end word when
// under a second (a flood pays nothing for its times), else in a few bytes before its payload.
//
// The store takes its room in large blocks and always holds the next one before it is needed;
// when the host refuses a block, the store refuses further records cleanly (full()) and gives
// back a reserve it kept, so the rest of the program has room to go on.
class LogRecordStore {
public:
    // Room for one line of the log, as 8-bit characters when it has none beyond Latin-1.
    struct Line {
        std::string latin1; // the line when !isWide
        QString wide;
        bool isWide = false;
        qsizetype length() const { return isWide ? wide.size() : qsizetype(latin1.size()); }
    };

    // Where the times come from: LogTime's milliseconds since 1970 UTC.
    using Clock = std::int64_t (*)();

    // `limitBytes`: the most the store may take for records (0: as much as the host gives).
    explicit LogRecordStore(std::size_t limitBytes = 0, Clock clock = &LogTime::now);
    ~LogRecordStore();
    LogRecordStore(const LogRecordStore&) = delete;
    LogRecordStore& operator=(const LogRecordStore&) = delete;

    // False when the store is full (nothing taken).
    bool appendText(QStringView line);
    bool appendTextUtf8(const char* utf8, std::size_t size);
    // A frame sent from its six field texts: its "MSG Sent: " line, the texts kept apart too.
    bool appendSent(const std::array<std::string_view, CommandFrame::Size>& fieldTexts);
    // Room for a received group of `count` bytes, to be filled and then committed; nullptr when
    // the store is full. Nothing else may be appended in between. Its time is when its bytes
    // were read from the device, where the reader knows it (else now).
    std::uint8_t* beginReceived(std::size_t count);
    std::uint8_t* beginReceived(std::size_t count, std::int64_t readTime);
    void commitReceived();
    void abandonReceived() { m_receiving = false; }

    bool full() const { return m_full; }
    // Bytes the records take (payload and index), for telling how much the log holds.
    std::uint64_t heldBytes() const { return m_heldBytes; }
    std::size_t limitBytes() const { return m_limit; }

    // The line break that ends every line of the log's text, and its length in characters.
    static constexpr char16_t LineBreak[] = u"\r\n";
    static constexpr qsizetype BreakLength = 2;

    int lineCount() const { return m_recordCount; }
    qsizetype textLength() const;
    // `position` itself, or, when it falls between the two characters of a line break, the
    // break's start (direction < 0) or its end (direction > 0): no caret or selection end
    // stands inside a break.
    qsizetype outOfBreak(qsizetype position, int direction) const;
    // Where a line starts; lineCount() gives the end of the text.
    qsizetype lineStart(int index) const;
    // The line holding `position` (its break included); lineCount() for the end of the text.
    int lineAt(qsizetype position) const;
    // One line's text, without its break.
    void formatLine(int index, Line* out) const;
    QString line(int index) const;
    QString text(qsizetype from, qsizetype to) const;

    // What a record is, when it was logged and how many bytes went over the line with it (a
    // frame's six; 0 for a line of text that is no frame).
    struct About {
        LogRecord::Kind kind = LogRecord::Kind::Text;
        std::int64_t time = 0;
        std::size_t bytes = 0;
    };
    About about(int index) const;

    using Sink = std::function<bool(const char*, std::size_t)>;
    // The whole log as UTF-8, piece by piece: as shown, the text exactly (CR LF after each
    // line); with times or as JSON lines, each record followed by "\n", as zeltorctl writes
    // them. Stops and returns false when `sink` does.
    bool writeUtf8(const Sink& sink, LogFormat::Format format = LogFormat::Format::Shown) const;

private:
    struct Block;
    // The block that takes a record of `payload` bytes (its time step aside) logged at `time`,
    // with the step that record keeps there.
    Block* openBlockFor(std::size_t payload, std::int64_t time, std::int64_t* step);
    // Begins a record in the open block, its time taken: returns where its body goes, and the
    // bits its end word takes for its time step (the step written before the body when they
    // cannot hold it).
    std::uint8_t* beginRecord(std::size_t body, std::int64_t* time, std::uint32_t* endBits);
    // The same at a time of the caller's.
    std::uint8_t* beginRecordAt(std::size_t body, std::int64_t time, std::uint32_t* endBits);
    // Payload bytes a record's time step takes (none when its end word holds it).
    static std::size_t stepBytes(std::int64_t step);
    void endRecord(Block& b, std::uint32_t end, std::int64_t time);
    // A spare block, of the usual size or one for a single record of `payload` bytes.
    bool reserveSpare(std::size_t payload);
    void refuse();
    void measureTo(int block) const;
    const std::vector<std::uint32_t>& offsetsOf(int block) const;
    int blockOfRecord(int index) const;
    int blockOfPosition(qsizetype position) const;
    qsizetype recordTextLength(const Block& b, int local) const;
    void appendRecordUtf16(const Block& b, int local, QString* out) const;
    bool writeShown(const Sink& sink) const;

    std::vector<std::unique_ptr<Block>> m_blocks;
    std::unique_ptr<Block> m_spare;
    std::unique_ptr<char[]> m_reserve; // given back when the store turns full
    std::size_t m_limit;
    Clock m_clock;
    bool m_full = false;
    bool m_receiving = false;
    std::int64_t m_receivingTime = 0;
    int m_recordCount = 0;
    std::uint64_t m_heldBytes = 0;
    // Blocks [0, m_measured) have their text base and length summed; the rest are summed when
    // someone asks for an offset in or after them.
    mutable int m_measured = 0;
    mutable std::unordered_map<int, std::vector<std::uint32_t>> m_offsets; // a few blocks
};
