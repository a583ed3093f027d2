#include "PtySide.h"

#include "Failure.h"
#include "Finish.h"
#include "LogWriter.h"

#include "RateText.h"

#include <algorithm>

namespace {

// Answers waiting for the far end beyond this stop the reading of frames until it takes them.
constexpr qsizetype MostAnswersWaiting = 64 * 1024;
constexpr qsizetype ReadBlock = 1 << 16;
// How often the far end's settings are looked at besides each time bytes come.
constexpr int LineWatchMs = 20;

QString framingText(const PseudoTerminal::LineSettings& line) {
    QString text = QStringLiteral("%1%2%3").arg(line.dataBits).arg(line.parity).arg(line.stopBits);
    if (line.rtsCts)
        text += QStringLiteral(", RTS/CTS flow control");
    if (line.xonXoff)
        text += QStringLiteral(", XON/XOFF flow control");
    if (!line.rtsCts && !line.xonXoff)
        text += QStringLiteral(", no flow control");
    return text;
}

} // namespace

PtySide::PtySide(const Options& options, std::int32_t rate, Replies replies, LogWriter& log)
    : PlayedLine(std::move(replies), log, rate, options.faults) {
    const QString& link = options.link;
    QString error;
    if (!m_pty.open(&error))
        throw Failure::port(QStringLiteral("serve: no pseudo-terminal: %1").arg(error));
    // Started through sudo (for a link in /dev): the far end is for the operator who asked.
    bool sudoUser = false;
    bool sudoGroup = false;
    const quint32 userId = qEnvironmentVariable("SUDO_UID").toUInt(&sudoUser);
    const quint32 groupId = qEnvironmentVariable("SUDO_GID").toUInt(&sudoGroup);
    if (sudoUser && sudoGroup && !m_pty.handOver(userId, groupId, &error))
        throw Failure::port(QStringLiteral("serve: %1").arg(error));
    if (!link.isEmpty() && !m_pty.linkAt(link, &error))
        throw Failure::port(QStringLiteral("serve: %1").arg(error));
    m_clock.start();
    m_line = m_pty.farEndLine();
    connect(&m_pty, &PseudoTerminal::readyRead, this, [this] {
        // A change of settings comes before the bytes sent at the new ones.
        watchLine();
        look();
        play();
    });
    connect(&m_pty, &PseudoTerminal::bytesTaken, this, [this] { taken(); });
    m_due.setSingleShot(true);
    m_due.setTimerType(Qt::PreciseTimer);
    connect(&m_due, &QTimer::timeout, this, [this] { retry(); });
    connect(&m_lineWatch, &QTimer::timeout, this, [this] { watchLine(); });
    m_lineWatch.start(LineWatchMs);
    if (options.paced)
        m_pacer = std::make_unique<LinePacer>(
            [this] {
                watchLine();
                return characterNs();
            },
            [this](const QByteArray& bytes) { m_pty.write(bytes); }, [this] { taken(); });
}

void PtySide::begin() {
    m_log.note("pty", "far end", m_pty.farEndPath());
    if (!m_pty.linkPath().isEmpty())
        m_log.note("link", "linked at", m_pty.linkPath());
}

std::size_t PtySide::put(const std::uint8_t* data, std::size_t size) {
    // The line's own back-pressure, looked at before each answer: beyond the limit the answer
    // waits, and no more frames are read until the far end takes what is queued.
    if (queued() > MostAnswersWaiting)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (m_pacer)
        m_pacer->queue(bytes);
    else
        m_pty.write(bytes);
    return size; // queued: the pseudo-terminal's own queue holds it until taken
}

qsizetype PtySide::queued() const {
    return m_pty.pendingBytes() + (m_pacer ? m_pacer->queued() : 0);
}

void PtySide::silent() {
    look();
    play();
}

bool PtySide::look() {
    if (m_player.waiting() || m_arrivedBytes >= ReadBlock)
        return false; // held up by this side: no silence can be seen
    QByteArray got = m_pty.read(ReadBlock - m_arrivedBytes);
    if (got.isEmpty()) {
        if (!m_silenceSeen && m_clock.elapsed() - m_lastReadMs > m_silenceMs) {
            m_silenceSeen = true;
            m_arrived.emplace_back();
        }
        return false;
    }
    m_lastReadMs = m_clock.elapsed();
    m_silenceSeen = false;
    m_arrivedBytes += got.size();
    m_arrived.push_back(std::move(got));
    return true;
}

void PtySide::play() {
    Finish::guarded([&] {
        while (!m_arrived.empty() && !m_player.waiting()) {
            const QByteArray next = std::move(m_arrived.front());
            m_arrived.pop_front();
            m_arrivedBytes -= next.size();
            if (next.isEmpty())
                m_player.silence();
            else
                m_player.received(std::vector<std::uint8_t>(next.begin(), next.end()));
        }
    });
    settle();
}

void PtySide::settle() {
    const bool read = !m_player.waiting();
    if (read != m_reading) {
        m_reading = read;
        m_pty.setReading(read);
        if (read) {
            // Held up by this side meanwhile: the far end was not silent.
            m_lastReadMs = m_clock.elapsed();
            m_silenceSeen = false;
        }
    }
    if (read && m_player.partial())
        m_silence.start(
            int(std::max<qint64>(0, m_silenceMs + 1 - (m_clock.elapsed() - m_lastReadMs))));
    else
        m_silence.stop();
    if (const int dueMs = m_player.msUntilDue(); dueMs > 0)
        m_due.start(dueMs);
    else
        m_due.stop();
}

void PtySide::taken() {
    if (!m_player.waiting() || queued() > MostAnswersWaiting / 2)
        return;
    retry();
}

void PtySide::retry() {
    Finish::guarded([&] { m_player.retry(); });
    play();
}

void PtySide::watchLine() {
    const std::optional<PseudoTerminal::LineSettings> line = m_pty.farEndLine();
    if (!line || (m_line && *line == *m_line))
        return;
    const std::optional<PseudoTerminal::LineSettings> before = m_line;
    m_line = line;
    Finish::guarded([&] {
        if (!before || line->rate != before->rate)
            m_log.note("rate", "rate",
                       line->rate > 0 ? QString::number(line->rate)
                                      : QStringLiteral("0 (hung up)"));
        if (!before || framingText(*line) != framingText(*before))
            m_log.note("line", "line", framingText(*line));
    });
}

qint64 PtySide::characterNs() const {
    const PseudoTerminal::LineSettings line = m_line.value_or(PseudoTerminal::LineSettings{});
    const qint64 rate = line.rate > 0 ? line.rate : RateText::DefaultRate;
    const int bits = 1 + line.dataBits + (line.parity != 'N' ? 1 : 0) + line.stopBits;
    return (bits * qint64(1000000000) + rate - 1) / rate;
}
