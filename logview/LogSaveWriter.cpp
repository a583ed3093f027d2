#include "LogSaveWriter.h"

#include "LineFacts.h"
#include "LogLine.h"

#include <limits>
#include <string>

namespace {

constexpr std::size_t ChunkBytes = std::size_t(4) << 20;

// The text exactly, with no record made of it: what Save As writes by default.
bool writeShown(const LogBlocks& blocks, const LogSaveWriter::Sink& sink) {
    std::string chunk;
    chunk.reserve(ChunkBytes + LogLine::receivedRoom(LineFacts::LargestGroup) + 2);
    for (const auto& block : blocks) {
        const LogBlock& b = *block;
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

} // namespace

bool LogSaveWriter::write(const LogBlocks& blocks, const Sink& sink, LogFormat::Format format,
                          const LogPortEvents& events) {
    if (format == LogFormat::Format::Shown)
        return writeShown(blocks, sink);
    std::string chunk;
    chunk.reserve(ChunkBytes + LogLine::receivedRoom(LineFacts::LargestGroup) + 256);
    auto event = events.begin();
    // The events that came before line `line` (all that are left, for the end).
    const auto eventsBefore = [&](int line) {
        for (; event != events.end() && event->beforeLine <= line; ++event) {
            LogFormat::append(chunk, format, event->record());
            chunk += '\n';
        }
    };
    for (const auto& block : blocks) {
        const LogBlock& b = *block;
        std::int64_t time = b.firstTime;
        for (int local = 0; local < b.records; ++local) {
            eventsBefore(b.firstRecord + local);
            time += local > 0 ? b.step(local) : 0;
            std::size_t n;
            const std::uint8_t* body = b.body(local, &n);
            switch (b.kindOf(local)) {
            case LogRecord::Kind::Received:
                LogFormat::append(chunk, format, LogRecord::received(time, body, n));
                break;
            case LogRecord::Kind::Sent: {
                std::array<std::string_view, CommandFrame::Size> fields;
                b.frameFields(local, &fields);
                CommandFrame bytes;
                LogFormat::append(chunk, format, LogRecord::sentFrame(time, fields, bytes));
                break;
            }
            default:
                LogFormat::append(chunk, format,
                                  LogRecord::line(time, {reinterpret_cast<const char*>(body), n}));
                break;
            }
            chunk += '\n';
            if (chunk.size() >= ChunkBytes) {
                if (!sink(chunk.data(), chunk.size()))
                    return false;
                chunk.clear();
            }
        }
    }
    eventsBefore(std::numeric_limits<int>::max());
    return chunk.empty() || sink(chunk.data(), chunk.size());
}
