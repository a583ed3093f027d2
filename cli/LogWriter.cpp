#include "LogWriter.h"

#include "Failure.h"
#include "Finish.h"
#include "JsonRecord.h"

#include "LogLine.h"
#include "NumberToText.h"
#include "TerminationSignals.h"

#include <QDateTime>

LogWriter::LogWriter(bool json, const QString& logFile)
    : m_json(json)
    , m_output(OutputFile::standardOutput())
    , m_fileName(logFile) {
    if (logFile.isEmpty())
        return;
    OutputFile::Refusal refusal = OutputFile::Refusal::None;
    QString error;
    m_file = OutputFile::appendTo(logFile, &refusal, &error);
    if (m_file)
        return;
    const QString message = QStringLiteral("--log %1: %2").arg(logFile, error);
    if (refusal == OutputFile::Refusal::Failed)
        throw Failure(ExitStatus::OutputFailed,
                      QStringLiteral("cannot open the log file %1: %2").arg(logFile, error));
    throw Failure::usage(message);
}

void LogWriter::sentFrame(const FrameTexts& frame) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (m_json) {
        const CommandFrame bytes = frame.bytes();
        emitLine(JsonRecord::sent(now, {bytes.bytes.begin(), bytes.bytes.end()}, &frame.fields),
                 now);
        return;
    }
    std::array<std::string_view, CommandFrame::Size> texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = frame.fields[i];
    const std::string line = LogLine::sent(texts);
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
    if (m_failed)
        return;
    write(*m_output, line + '\n', QStringLiteral("standard output"));
    if (!m_file || m_failed)
        return;
    // A JSON record carries its own time; a log line gets it in front.
    const QByteArray stamped =
        m_json ? line + '\n' : JsonRecord::timeText(time).toUtf8() + ' ' + line + '\n';
    write(*m_file, stamped, QStringLiteral("the log file %1").arg(m_fileName));
}

void LogWriter::write(OutputFile& output, const QByteArray& bytes, const QString& what) {
    QString error;
    switch (output.write(bytes.constData(), std::size_t(bytes.size()), &error)) {
    case OutputFile::Result::Written:
        return;
    case OutputFile::Result::Interrupted:
        m_failed = true;
        Finish::with(ExitStatus::forSignal(TerminationSignals::pending()));
        return;
    case OutputFile::Result::Failed:
        m_failed = true;
        Finish::withError(ExitStatus::OutputFailed,
                          QStringLiteral("cannot write %1: %2").arg(what, error));
        return;
    }
}
