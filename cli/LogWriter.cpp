#include "LogWriter.h"

#include "Arguments.h"
#include "Failure.h"
#include "Finish.h"

#include "LogFormat.h"
#include "LogTime.h"
#include "TerminationSignals.h"

LogWriter::LogWriter(bool json, const QString& logFile, Shown shown)
    : m_json(json)
    , m_output(shown == Shown::OnStandardOutput ? OutputFile::standardOutput() : nullptr)
    , m_fileName(logFile) {
    if (logFile.isEmpty())
        return;
    OutputFile::Refusal refusal = OutputFile::Refusal::None;
    QString error;
    m_file = OutputFile::appendTo(logFile, &refusal, &error);
    if (m_file)
        return;
    if (refusal == OutputFile::Refusal::Failed)
        throw Failure(ExitStatus::OutputFailed,
                      QStringLiteral("cannot open the log file %1: %2").arg(logFile, error));
    throw Failure::usage(QStringLiteral("--log %1: %2").arg(logFile, error));
}

LogWriter::LogWriter(const CommonOptions& common)
    : LogWriter(common.json, common.logFile) {
    if (common.frames)
        m_frames.emplace();
    if (common.hex)
        m_spelling = LogFormat::Bytes::Hex;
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
    if (!m_frames)
        return emitRecord(LogRecord::received(LogTime::now(), bytes.data(), bytes.size()));
    m_frames->feed(bytes.data(), bytes.size(), m_pieces);
    // Bytes known to make no frame are told now, not with the next frame.
    m_frames->tellLoose(m_pieces);
    tellPieces();
}

void LogWriter::finishFrames() {
    if (!m_frames)
        return;
    m_frames->finish(m_pieces);
    tellPieces();
}

void LogWriter::tellPieces() {
    const std::int64_t now = LogTime::now();
    for (const FrameReader::Piece& piece : m_pieces)
        emitRecord(LogRecord::frame(now, piece));
    m_pieces.clear();
}

void LogWriter::portEvent(LogRecord::PortEvent event, const QString& port, const QString& device,
                          std::optional<std::int32_t> rate, const QString& why) {
    const QByteArray p = port.toUtf8();
    const QByteArray d = device.toUtf8();
    const QByteArray w = why.toUtf8();
    emitRecord(LogRecord::portEvent(LogTime::now(), event, {p.constData(), std::size_t(p.size())},
                                    {d.constData(), std::size_t(d.size())}, rate,
                                    {w.constData(), std::size_t(w.size())}));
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
    if (m_json) {
        m_shown.assign(text.constData(), std::size_t(text.size()));
        m_shown.push_back('\n');
        return emitLine(m_shown, m_shown);
    }
    emitRecord(LogRecord::line(LogTime::now(), {text.constData(), std::size_t(text.size())}));
}

void LogWriter::emitRecord(const LogRecord& record) {
    using LogFormat::Format;
    // Made in buffers kept from line to line, each with its line end: one write a line, and no
    // allocation once the buffers have grown to the longest line.
    m_shown.clear();
    const Format shown = m_json ? Format::Json : Format::Shown;
    if (LogFormat::carries(shown, record)) {
        LogFormat::append(m_shown, shown, record, m_spelling);
        m_shown.push_back('\n');
    }
    if (!m_file || m_json)
        return emitLine(m_shown, m_shown);
    // The file gets each line with its time in front; a JSON record carries its own.
    m_filed.clear();
    LogFormat::append(m_filed, Format::Timed, record, m_spelling);
    m_filed.push_back('\n');
    emitLine(m_shown, m_filed);
}

void LogWriter::emitLine(std::string_view shown, std::string_view filed) {
    if (m_failed)
        return;
    // The file first: a line that was shown is in the log, also when a termination signal
    // comes between the two writes.
    if (m_file && !filed.empty())
        write(*m_file, filed, true);
    if (m_failed || shown.empty() || !m_output)
        return;
    write(*m_output, shown, false);
}

void LogWriter::write(OutputFile& output, std::string_view bytes, bool toFile) {
    QString error;
    switch (output.write(bytes.data(), bytes.size(), &error, m_whileWaiting)) {
    case OutputFile::Result::Written:
        return;
    case OutputFile::Result::Interrupted:
        m_failed = true;
        Finish::with(ExitStatus::forSignal(TerminationSignals::pending()));
        return;
    case OutputFile::Result::Closed:
        if (m_quietWhenReaderGoes && &output == m_output.get()) {
            m_failed = true;
            Finish::with(ExitStatus::Success);
            return;
        }
        [[fallthrough]];
    case OutputFile::Result::Failed:
        m_failed = true;
        Finish::withError(ExitStatus::OutputFailed,
                          QStringLiteral("cannot write %1: %2")
                              .arg(toFile ? QStringLiteral("the log file %1").arg(m_fileName)
                                          : QStringLiteral("standard output"),
                                   error));
        return;
    }
}
