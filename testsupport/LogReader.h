#pragma once

#include "LoggedLine.h"

#include <cstdint>
#include <vector>

class LogView;

// Reads a log back through the log's own line rules, each line once, so that a test or a
// benchmark can follow a log of millions of lines as it grows.
class LogReader {
public:
    explicit LogReader(const LogView& log, int firstLine = 0);

    // Reads the lines appended since the last call; returns how many there were.
    int readNew();

    // Every line read so far.
    const std::vector<LoggedLine::Record>& records() const { return m_records; }
    // The bytes of the received lines read so far, in arrival order.
    const std::vector<std::uint8_t>& receivedBytes() const { return m_bytes; }
    int receivedLines() const { return m_receivedLines; }
    // "MSG Recv: " lines whose values are not bytes in the log's spelling.
    int malformedLines() const { return m_malformed; }
    // Whether to keep each record (off for floods: the bytes are all that is needed).
    void keepRecords(bool keep) { m_keepRecords = keep; }

private:
    const LogView& m_log;
    int m_next;
    bool m_keepRecords = true;
    std::vector<LoggedLine::Record> m_records;
    std::vector<std::uint8_t> m_bytes;
    int m_receivedLines = 0;
    int m_malformed = 0;
};
