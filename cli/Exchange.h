#pragma once

#include "FrameTexts.h"
#include "LogWriter.h"

#include "TSerialPort.h"

#include <QObject>

#include <cstdint>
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
    // The port the exchange runs on, for a script's line controls (rate, modem lines, break).
    TSerialPort& port() { return m_port; }

signals:
    // One received group, already logged.
    void bytesReceived(const std::vector<std::uint8_t>& bytes);

private:
    TSerialPort& m_port;
    LogWriter& m_log;
    qint64 m_pushedThisTurn = 0; // frames' bytes handed to the driver since the loop last waited
};
