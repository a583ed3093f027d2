#include "LogWriter.h"

#include "Failure.h"
#include "JsonRecord.h"

#include "LogLine.h"
#include "NumberToText.h"

#include <QDateTime>

#include <cstdio>

LogWriter::LogWriter(bool json, const QString& logFile)
    : m_json(json) {
    if (logFile.isEmpty())
        return;
    m_file.setFileName(logFile);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        throw Failure::port(
            QStringLiteral("cannot open the log file %1: %2").arg(logFile, m_file.errorString()));
}

void LogWriter::sentFrame(const FrameTexts& frame) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (m_json) {
        const CommandFrame bytes = frame.bytes();
        emitLine(JsonRecord::sent(now, {bytes.bytes.begin(), bytes.bytes.end()}, &frame.fields),
                 now);
        return;
    }
    const std::string line = frame.sentLine();
    emitLine(QByteArray(line.data(), qsizetype(line.size())), now);
}

void LogWriter::sentBytes(const std::vector<std::uint8_t>& bytes) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (m_json) {
        emitLine(JsonRecord::sent(now, bytes, nullptr), now);
        return;
    }
    // As the window would log a frame whose fields hold these values.
    QByteArray line(LogLine::SentPrefix.data(), qsizetype(LogLine::SentPrefix.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            line += ' ';
        line += NumberToText(bytes[i]).c_str();
    }
    emitLine(line, now);
}

void LogWriter::received(const std::vector<std::uint8_t>& bytes) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (m_json) {
        emitLine(JsonRecord::received(now, bytes), now);
        return;
    }
    const std::string line = LogLine::received(bytes.data(), bytes.size());
    emitLine(QByteArray(line.data(), qsizetype(line.size())), now);
}

void LogWriter::note(const QString& key, const QString& label, const QString& value) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    emitLine(m_json ? JsonRecord::note(now, key, value) : (label + ": " + value).toUtf8(), now);
}

void LogWriter::line(const QByteArray& text) {
    emitLine(text, QDateTime::currentDateTimeUtc());
}

void LogWriter::emitLine(const QByteArray& line, const QDateTime& time) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (!m_file.isOpen())
        return;
    // A JSON record carries its own time; a log line gets it in front.
    const QByteArray stamped =
        m_json ? line + '\n' : JsonRecord::timeText(time).toUtf8() + ' ' + line + '\n';
    m_file.write(stamped);
    m_file.flush();
}
