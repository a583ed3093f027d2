#include "LogWriter.h"

#include "Arguments.h"
#include "Failure.h"
#include "Finish.h"

#include "LogFormat.h"
#include "LogTime.h"
#include "TerminationSignals.h"

#include <QAbstractEventDispatcher>
#include <QThread>

namespace {

// Past this much held, the lines go out at once: a loop turn that sends a thousand frames does
// not hold their lines all.
constexpr std::size_t HeldAtMost = 64 * 1024;

} // namespace

LogWriter::LogWriter(bool json, const QString& logFile, Shown shown)
    : m_json(json)
    , m_output(shown == Shown::OnStandardOutput ? OutputFile::standardOutput() : nullptr)
    , m_fileName(logFile) {
    if (!logFile.isEmpty()) {
        OutputFile::Refusal refusal = OutputFile::Refusal::None;
        QString error;
        m_file = OutputFile::appendTo(logFile, &refusal, &error);
        if (!m_file && refusal == OutputFile::Refusal::Failed)
            throw Failure(ExitStatus::OutputFailed,
                          QStringLiteral("cannot open the log file %1: %2").arg(logFile, error));
        if (!m_file)
            throw Failure::usage(QStringLiteral("--log %1: %2").arg(logFile, error));
    }
    // A line printed while the loop runs waits for the loop to wait: an exchange's answer then
    // goes on the line before its lines are written, and both lines leave in one write.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        m_beforeWait = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                        [this] { writeHeld(); });
    Finish::holdOutput(this, [this] { writeHeld(); });
}

LogWriter::~LogWriter() {
    Finish::releaseOutput(this);
    QObject::disconnect(m_beforeWait);
    writeHeld();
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
    // The UTF-8 bytes are kept in named locals because the record is built from pointers into
    // them, and they have to last until emitRecord() returns.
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
    if (m_file)
        m_heldFiled.append(filed);
    if (m_output)
        m_heldShown.append(shown);
    // Outside the loop nothing says when it would wait: the line goes now.
    if (!m_beforeWait || QThread::currentThread()->loopLevel() == 0 ||
        m_heldShown.size() + m_heldFiled.size() >= HeldAtMost)
        writeHeld();
}

void LogWriter::writeHeld() {
    // A full output waits with the played device's work, which may turn the loop: its wait
    // must not write the lines being written.
    if (m_writing)
        return;
    m_writing = true;
    // The file first: a line that was shown is in the log, also when a termination signal
    // comes between the two writes.
    if (!m_failed && !m_heldFiled.empty())
        write(*m_file, m_heldFiled, true);
    m_heldFiled.clear();
    if (!m_failed && !m_heldShown.empty() && m_output)
        write(*m_output, m_heldShown, false);
    m_heldShown.clear();
    m_writing = false;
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
