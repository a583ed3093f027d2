#pragma once

#include "PtyPeer.h"
#include "TSerialPort.h"
#include "TestPorts.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <algorithm>
#include <functional>
#include <memory>

// A port on a pseudo-terminal whose far end the test plays, and what the window's handler of
// received bytes saw there: the set-up the byte tests share.
struct PortOnPty {
    // What the handler does with a notification of `count` unread bytes.
    using Handler = std::function<void(PortOnPty& on, quint16 count)>;

    PtyPeer peer;
    std::unique_ptr<TSerialPort> port;
    QList<int> counts;   // each notification's Count, in order
    QByteArray received; // what the handler has read
    int deepest = 0;     // the most handlers running at once (1 unless one ran inside another)

    // The port takes received bytes in at `pacing` (TSerialPort::setReceivePacing).
    explicit PortOnPty(int pacing = -1, std::int32_t baud = 9600)
        : port(portFor(peer, baud, pacing)) {}

    // Opens the port: false when the pseudo-terminal could not be had or the port stayed shut.
    [[nodiscard]] bool open() {
        if (!peer.isOpen())
            return false;
        port->setOpen(true);
        return port->Open();
    }

    // From now on every notification is counted and handed to `handler` (by default it reads
    // all that is unread).
    void onReceived(Handler handler = readAll) {
        QObject::connect(port.get(), &TSerialPort::TriggerAvail, &m_context,
                         [this, handler = std::move(handler)](TSerialPort*, quint16 count) {
                             deepest = std::max(deepest, ++m_depth);
                             counts.append(count);
                             handler(*this, count);
                             --m_depth;
                         });
    }
    // Reads `count` bytes into `received`.
    void read(int count) {
        for (int i = 0; i < count; ++i)
            received.append(char(port->ReceiveByte()));
    }
    static void readAll(PortOnPty& on, quint16 count) { on.read(count); }

private:
    QObject m_context; // ends the handler before the port goes
    int m_depth = 0;
};
