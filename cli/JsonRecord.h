#pragma once

#include <QByteArray>
#include <QDateTime>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One exchange as one JSON object on one line, for programs that read the output:
// {"time": ISO-8601 with milliseconds, "direction": "sent" or "received", "bytes": [...]}, and
// for a frame composed from field texts also "fields": the six texts, BYTE1 first.
namespace JsonRecord {

QByteArray sent(const QDateTime& time, const std::vector<std::uint8_t>& bytes,
                const std::array<std::string, 6>* fields);
QByteArray received(const QDateTime& time, const std::vector<std::uint8_t>& bytes);
// A fact about the run that is no exchange, e.g. {"time": ..., "pty": "/dev/pts/7"}.
QByteArray note(const QDateTime& time, const QString& key, const QString& value);

// The time as every record and the log file give it.
QString timeText(const QDateTime& time);

} // namespace JsonRecord
