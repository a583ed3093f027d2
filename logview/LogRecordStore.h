#pragma once

#include "CommandFrame.h"
#include "LogBlock.h"
#include "LogBlockSupply.h"
#include "LogFormat.h"
#include "LogLineIndex.h"
#include "LogPortEvent.h"
#include "LogSaveWriter.h"
#include "LogText.h"
#include "LogTime.h"

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The exchange log as records, append-only: a line given as text (a sent frame's line) keeps its
// UTF-8 bytes, a received group keeps its raw bytes, one byte per byte, so the log's memory
// follows what was received. Every record keeps the time it was logged, to the millisecond, at
// almost no cost (LogBlock). The records lie in large blocks (LogBlock) from a supply that
// holds the next one before it is needed (LogBlockSupply); the log's text is made on demand
// (LogText), found by offset through the line index (LogLineIndex) and saved by the save writer
// (LogSaveWriter).
class LogRecordStore {
public:
    using Line = LogText::Line;

    // Where the times come from: LogTime's milliseconds since 1970 UTC.
    using Clock = std::int64_t (*)();

    // `limitBytes`: the most the store may take for records (0: as much as the host gives).
    explicit LogRecordStore(std::size_t limitBytes = 0, Clock clock = &LogTime::now);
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
    // An event of the port, now: no line of the log, a record of its saves with times and as
    // JSON lines (LogPortEvent). Taken also when the store is full: it is a few bytes, and what
    // a full log still saves should say what became of the port.
    void appendPortEvent(LogRecord::PortEvent event, std::string port, std::string device,
                         std::optional<std::int32_t> rate = {}, std::string why = {}) {
        m_portEvents.push_back({m_recordCount, m_clock(), event, std::move(port), std::move(device),
                                rate, std::move(why)});
    }
    const LogPortEvents& portEvents() const { return m_portEvents; }

    // The store refused a block: it takes nothing more.
    bool full() const { return m_supply.full(); }
    // Bytes the records take (payload and index), for telling how much the log holds.
    std::uint64_t heldBytes() const { return m_supply.heldBytes(); }
    std::size_t limitBytes() const { return m_supply.limitBytes(); }

    // The line break that ends every line of the log's text, and its length in characters.
    static constexpr char16_t LineBreak[] = u"\r\n";
    static constexpr qsizetype BreakLength = LogLineIndex::BreakLength;

    int lineCount() const { return m_recordCount; }
    qsizetype textLength() const { return m_index.textLength(); }
    // `position` itself, or, when it falls between the two characters of a line break, the
    // break's start (direction < 0) or its end (direction > 0): no caret or selection end
    // stands inside a break.
    qsizetype outOfBreak(qsizetype position, int direction) const {
        return m_index.outOfBreak(position, direction);
    }
    // Where a line starts; lineCount() gives the end of the text.
    qsizetype lineStart(int index) const { return m_index.lineStart(index); }
    // The line holding `position` (its break included); lineCount() for the end of the text.
    int lineAt(qsizetype position) const { return m_index.lineAt(position); }
    // One line's text, without its break.
    void formatLine(int index, Line* out) const { m_text.formatLine(index, out); }
    QString line(int index) const { return m_text.line(index); }
    QString text(qsizetype from, qsizetype to) const { return m_text.text(from, to); }

    // What a record is, when it was logged and how many bytes went over the line with it (a
    // frame's six; 0 for a line of text that is no frame).
    struct About {
        LogRecord::Kind kind = LogRecord::Kind::Text;
        std::int64_t time = 0;
        std::size_t bytes = 0;
    };
    About about(int index) const;

    using Sink = LogSaveWriter::Sink;
    // The whole log as UTF-8 in `format` (LogSaveWriter). Stops and returns false when `sink`
    // does.
    bool writeUtf8(const Sink& sink, LogFormat::Format format = LogFormat::Format::Shown) const {
        return LogSaveWriter::write(m_blocks, sink, format, m_portEvents);
    }

private:
    // Begins a record of `body` bytes (its time step aside) in the open block, or in a new one
    // when it has no room: returns where its body goes, and the bits its end word takes for its
    // time step (the step written before the body when they cannot hold it).
    std::uint8_t* beginRecord(std::size_t body, std::int64_t time, std::uint32_t* endBits);
    void endRecord(std::uint32_t end, std::int64_t time);

    LogBlocks m_blocks;
    LogBlockSupply m_supply;
    LogLineIndex m_index;
    LogText m_text;
    Clock m_clock;
    bool m_receiving = false;
    std::int64_t m_receivingTime = 0;
    int m_recordCount = 0;
    LogPortEvents m_portEvents;
};
