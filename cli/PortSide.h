#pragma once

#include "PlayedLine.h"

#include "TSerialPort.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <vector>

// The device on a port, for a controller's program on the other end of a cable.
class PortSide : public PlayedLine {
public:
    PortSide(std::unique_ptr<TSerialPort> port, Replies replies, LogWriter& log,
             DevicePlayer::Faults faults);

private:
    std::size_t put(const std::uint8_t* data, std::size_t size) override;
    void lookWhileWaiting() override;
    void silent() override;

    // The port announced `count` bytes.
    void arrived(quint16 count);
    // Tries the waiting answer again, then plays what was left in the port meanwhile.
    void retry();
    // After each step: an answer that waits is tried again soon (or when it is due), a partial
    // frame looked after once a silence would have ended it.
    void played();
    // Newer bytes are taken: a silence seen before them ends the partial frame first.
    void taking();
    // The bytes that came while an answer waited, which no notification announces again.
    std::vector<std::uint8_t> fetchLeft();

    // While an answer waits for room, what the far end sends stays in the port: its receive
    // buffer fills and the line holds the far end up.
    bool m_leftInPort = false;
    QTimer m_retry;
    // The port hands bytes in groups as they come; a group after a silence starts anew. A
    // silence is one this side saw, from the last bytes taken to a look that found nothing
    // come since (the port is looked at also while a log line waits), and not the time this
    // side took to get to the next bytes. A flood is never silent.
    QElapsedTimer m_sinceLast;
    bool m_silenceSeen = false; // since the last bytes taken
    // Last, so that it goes first: nothing it tells on its way out reaches a side half gone.
    std::unique_ptr<TSerialPort> m_port;
};
