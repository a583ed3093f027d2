#pragma once

#include "LinePacer.h"
#include "PlayedLine.h"

#include "PseudoTerminal.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

// The device on a pseudo-terminal of its own, for a port (the window's) on the far end. The
// settings that port gives the line are told as they change (its rate, and its data bits,
// parity, stop bits and flow control); with `paced` the answers cross at that rate, as on a
// real line, instead of as fast as the far end takes them.
class PtySide : public PlayedLine {
public:
    struct Options {
        QString link; // where to link the far end; empty: nowhere
        bool paced = false;
        DevicePlayer::Faults faults;
    };
    // Opens the pseudo-terminal, gives its far end to the operator who started this through
    // sudo, and links it at `link` (unless empty). Throws Failure::port when it cannot.
    PtySide(const Options& options, std::int32_t rate, Replies replies, LogWriter& log);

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
    // Some of what waited for the far end has gone: a waiting answer may fit now.
    void taken();
    // Tries the waiting answer again.
    void retry();
    // Bytes queued for the far end, crossed the line or not.
    qsizetype queued() const;
    // Tells the far end's line settings when they have changed since last seen.
    void watchLine();
    // The time one character takes at the settings last seen.
    qint64 characterNs() const;

    // What the far end sent, in order, and the silences seen between: at most a block waits
    // so, beyond it the line holds the far end up. An entry without bytes is a silence.
    std::deque<QByteArray> m_arrived;
    qsizetype m_arrivedBytes = 0;
    QElapsedTimer m_clock;
    qint64 m_lastReadMs = 0;
    bool m_silenceSeen = false; // since the last read
    bool m_reading = true;
    QTimer m_due;       // until a delayed answer is due
    QTimer m_lineWatch; // looks at the far end's settings
    std::optional<PseudoTerminal::LineSettings> m_line;
    std::unique_ptr<LinePacer> m_pacer; // with `paced`
    PseudoTerminal m_pty;
};
