#pragma once

#include "FrameTexts.h"
#include "LogWriter.h"

#include "TSerialPort.h"

#include <QElapsedTimer>
#include <QObject>

#include <cstdint>
#include <optional>
#include <vector>

// The window's side of the line without the window: a frame goes out as "Send message" sends it
// and logs it, and each group of received bytes is read and logged as the window's received-data
// handler does, then handed on.
class Exchange : public QObject {
    Q_OBJECT
public:
    Exchange(TSerialPort& port, LogWriter& log, QObject* parent = nullptr);

    // Puts the frame's six bytes on the line and logs the texts. A frame goes whole or not at
    // all: with fewer than six free places in the output buffer it throws and sends nothing.
    void send(const FrameTexts& frame);
    // Waits (serving the event loop) until the port reports no output pending, at most
    // `timeoutMs`: closing the port before that would drop what the driver still holds.
    void drain(int timeoutMs);

signals:
    // One received group, already logged.
    void bytesReceived(const std::vector<std::uint8_t>& bytes);

private:
    // Bytes of the frames handed to the driver lately, while their line time has not passed.
    qint64 recentlyPushed() const;

    TSerialPort& m_port;
    LogWriter& m_log;
    QElapsedTimer m_pushed; // since the last frame was handed to the driver
    qint64 m_pushedBytes = 0;
    mutable std::optional<qint32> m_lineRate; // asked once
};
