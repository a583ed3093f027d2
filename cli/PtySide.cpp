#include "PtySide.h"

#include "Failure.h"
#include "Finish.h"
#include "LogWriter.h"

#include <algorithm>

namespace {

// Answers waiting for the far end beyond this stop the reading of frames until it takes them.
constexpr qsizetype MostAnswersWaiting = 64 * 1024;
constexpr qsizetype ReadBlock = 1 << 16;

} // namespace

PtySide::PtySide(const QString& link, std::int32_t rate, Replies replies, LogWriter& log)
    : PlayedLine(std::move(replies), log, rate) {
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
    connect(&m_pty, &PseudoTerminal::readyRead, this, [this] {
        look();
        play();
    });
    connect(&m_pty, &PseudoTerminal::bytesTaken, this, [this] { taken(); });
}

void PtySide::begin() {
    m_log.note("pty", "far end", m_pty.farEndPath());
    if (!m_pty.linkPath().isEmpty())
        m_log.note("link", "linked at", m_pty.linkPath());
}

std::size_t PtySide::put(const std::uint8_t* data, std::size_t size) {
    // The line's own back-pressure, looked at before each answer: beyond the limit the answer
    // waits, and no more frames are read until the far end takes what is queued.
    if (m_pty.pendingBytes() > MostAnswersWaiting)
        return 0;
    m_pty.write(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return size; // queued: the pseudo-terminal's own queue holds it until taken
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
}

void PtySide::taken() {
    if (!m_player.waiting() || m_pty.pendingBytes() > MostAnswersWaiting / 2)
        return;
    Finish::guarded([&] { m_player.retry(); });
    play();
}
