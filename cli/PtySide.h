#pragma once

#include "PlayedLine.h"

#include "PseudoTerminal.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <deque>

// The device on a pseudo-terminal of its own, for a port (the window's) on the far end.
class PtySide : public PlayedLine {
public:
    // Opens the pseudo-terminal, gives its far end to the operator who started this through
    // sudo, and links it at `link` (unless empty). Throws Failure::port when it cannot.
    PtySide(const QString& link, std::int32_t rate, Replies replies, LogWriter& log);

private:
    void begin() override;
    std::size_t put(const std::uint8_t* data, std::size_t size) override;
    void lookWhileWaiting() override { look(); }
    void silent() override;

    // Reads what has come, or notes a silence; false when nothing came.
    bool look();
    // Hands the player what came, as long as no answer waits.
    void play();
    // After each step: the line is read while no answer waits, and a partial frame is looked
    // after once a silence would have ended it.
    void settle();
    void taken();

    // What the far end sent, in order, and the silences seen between: at most a block waits
    // so, beyond it the line holds the far end up. An entry without bytes is a silence.
    std::deque<QByteArray> m_arrived;
    qsizetype m_arrivedBytes = 0;
    QElapsedTimer m_clock;
    qint64 m_lastReadMs = 0;
    bool m_silenceSeen = false; // since the last read
    bool m_reading = true;
    PseudoTerminal m_pty;
};
