#include "LogWriter.h"

#include "Failure.h"

#include "LogFormat.h"
#include "LogTime.h"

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
    const auto texts = frame.views();
    CommandFrame bytes;
    emitRecord(LogRecord::sentFrame(LogTime::now(), texts, bytes));
}

void LogWriter::sentBytes(const std::vector<std::uint8_t>& bytes) {
    emitRecord(LogRecord::sent(LogTime::now(), bytes.data(), bytes.size()));
}

void LogWriter::received(const std::vector<std::uint8_t>& bytes) {
    emitRecord(LogRecord::received(LogTime::now(), bytes.data(), bytes.size()));
}

void LogWriter::note(const QString& key, const QString& label, const QString& value) {
    const QByteArray k = key.toUtf8();
    const QByteArray l = label.toUtf8();
    const QByteArray v = value.toUtf8();
    emitRecord(LogRecord::note(LogTime::now(), {k.constData(), std::size_t(k.size())},
                               {l.constData(), std::size_t(l.size())},
                               {v.constData(), std::size_t(v.size())}));
}

void LogWriter::line(const QByteArray& text) {
    // A JSON record made by the caller carries its own time.
    if (m_json)
        return emitLine(text, text);
    emitRecord(LogRecord::line(LogTime::now(), {text.constData(), std::size_t(text.size())}));
}

void LogWriter::emitRecord(const LogRecord& record) {
    using LogFormat::Format;
    const std::string shown = LogFormat::text(m_json ? Format::Json : Format::Shown, record);
    // The file gets each line with its time in front; a JSON record carries its own.
    const std::string filed =
        m_file.isOpen() && !m_json ? LogFormat::text(Format::Timed, record) : std::string();
    const QByteArray line(shown.data(), qsizetype(shown.size()));
    emitLine(line, m_json ? line : QByteArray(filed.data(), qsizetype(filed.size())));
}

void LogWriter::emitLine(const QByteArray& shown, const QByteArray& filed) {
    std::fwrite(shown.constData(), 1, size_t(shown.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (!m_file.isOpen())
        return;
    m_file.write(filed + '\n');
    m_file.flush();
}
