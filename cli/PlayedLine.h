#pragma once

#include "DevicePlayer.h"
#include "StrayBytes.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>

// The device played on one line: the player, and what every line it is served on does around it.
// A side moves the bytes (PtySide, PortSide): it hands the player what the far end sent, puts the
// player's answers on its line, and ends a partial frame once the far end has been silent long
// enough. While a log line waits for a full standard output the side keeps looking at its line,
// so that a silence is one the far end made and not the time this side took to get to the bytes.
class PlayedLine : public QObject {
public:
    // `rate`: the line's rate in bits per second, for how long a silence ends a partial frame.
    PlayedLine(Replies replies, LogWriter& log, std::int32_t rate, DevicePlayer::Faults faults);

    // Plays until the run finishes; returns its status.
    int run();

protected:
    // What the side does once the run starts, before the first event (tell where it is).
    virtual void begin() {}
    // Puts bytes of an answer on the line: how many it took (0 when it has no room for now).
    virtual std::size_t put(const std::uint8_t* data, std::size_t size) = 0;
    // Looks at the line while a log line waits for standard output; must not write to the log.
    virtual void lookWhileWaiting() = 0;
    // The silence timer has run out.
    virtual void silent() = 0;

    LogWriter& m_log;
    DevicePlayer m_player;
    const int m_silenceMs;
    QTimer m_silence; // single shot, started by the side

private:
    std::unique_ptr<StrayBytes> m_stray; // with --stray
};
