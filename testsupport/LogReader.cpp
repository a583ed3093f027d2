/*
 * Follows a growing log by line index: each call parses the lines between the remembered position
 * and the current end, once each, and sorts them into bytes, counts and records.
 */
#include "LogReader.h"
#include "LogViewProbe.h"

#include "LogLine.h"
#include "LogView.h"

#include <QByteArray>

LogReader::LogReader(const LogView& log, int firstLine)
    : m_log(log)
    , m_next(firstLine) {}

int LogReader::readNew() {
    const int before = m_next;
    for (; m_next < m_log.lineCount(); ++m_next) {
        const QByteArray text = LogViewProbe(m_log).line(m_next).toUtf8();
        LoggedLine::Record record = LoggedLine::parse({text.constData(), std::size_t(text.size())});
        if (record.kind == LoggedLine::Record::Kind::Received) {
            ++m_receivedLines;
            m_bytes.insert(m_bytes.end(), record.bytes.begin(), record.bytes.end());
        } else if (record.kind == LoggedLine::Record::Kind::Other &&
                   record.text.compare(0, LogLine::ReceivedPrefix.size(),
                                       LogLine::ReceivedPrefix) == 0) {
            // The parser leaves a line with the received prefix as Other when a value breaks the
            // spelling, such as "256 " or "07 ".
            ++m_malformed;
        }
        if (m_keepRecords)
            m_records.push_back(std::move(record));
    }
    return m_next - before;
}
