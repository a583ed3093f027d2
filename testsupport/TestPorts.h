#pragma once

#include "MappedPortDirectory.h"
#include "PtyPeer.h"
#include "TSerialPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <memory>

// The port number the tests give their pseudo-terminal (an adapter's place in the table).
constexpr quint16 TestPortNumber = 16;

// The ways a port can take received bytes in (TSerialPort::setReceivePacing), as global rows of
// a test ("pacing", int): on the window's thread; on a thread of its own, each group handed
// over as it comes; and paced as the window paces them.
inline void addReceiveWays() {
    QTest::addColumn<int>("pacing");
    QTest::newRow("read on this thread") << -1;
    QTest::newRow("read on a thread of its own") << 0;
    QTest::newRow("read on a thread of its own, paced") << 33;
}

// The way of the global row that runs now, in a test whose global rows are addReceiveWays().
inline int receiveWayOfRow() {
    QFETCH_GLOBAL(int, pacing);
    return pacing;
}

// A port mapped to `peer`, chosen and set up as the window sets it, not yet open; it takes
// received bytes in at `pacing` (-1: on this thread).
inline std::unique_ptr<TSerialPort> portFor(const PtyPeer& peer, std::int32_t baud = 9600,
                                            int pacing = -1) {
    auto port = std::make_unique<TSerialPort>();
    port->setReceivePacing(pacing);
    port->setPortDirectory(std::make_shared<MappedPortDirectory>(
        std::map<quint16, QString>{{TestPortNumber, peer.linkPath()}}));
    port->setComNumber(TestPortNumber);
    port->setPromptForPort(false);
    port->setBaud(baud);
    port->setAutoOpen(false);
    return port;
}

// The same port, opened: most byte tests start from an open port.
inline std::unique_ptr<TSerialPort> openPortFor(const PtyPeer& peer, std::int32_t baud = 9600,
                                                int pacing = -1) {
    auto port = portFor(peer, baud, pacing);
    port->setOpen(true);
    return port;
}

// Sends through `port` until the pseudo-terminal takes no more (its far end reads nothing): the
// line stands still with the port's output buffer full. Returns what was sent, in order.
inline QByteArray fillUntilStalled(TSerialPort& port, std::uint8_t first = 0) {
    QByteArray sent;
    std::uint8_t next = first;
    QElapsedTimer noRoom;
    noRoom.start();
    QElapsedTimer overall;
    overall.start();
    while (noRoom.elapsed() < 50 && overall.elapsed() < 10000) {
        const int free = port.OutFree();
        if (free > 0) {
            for (int i = 0; i < free; ++i) {
                port.SendByte(next);
                sent.append(char(next++));
            }
            noRoom.restart();
        }
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return sent;
}
