#include "PortLog.h"

#include "LogWriter.h"

#include "TSerialPort.h"

using Event = LogRecord::PortEvent;

PortLog::PortLog(TSerialPort& port, LogWriter& log, QString name, QString device)
    : QObject(&port)
    , m_port(port)
    , m_log(log)
    , m_name(std::move(name))
    , m_device(std::move(device)) {
    connect(&port, &TSerialPort::PortLost, this, [this](const QString& message) {
        m_lost = true;
        m_log.portEvent(Event::Lost, m_name, m_device, {}, message);
    });
    // A change (a script's baud) is told when the line has taken the rate: the frames queued
    // before it left at the old one.
    connect(&port, &TSerialPort::RateApplied, this,
            [this](qint32 rate) { m_log.portEvent(Event::RateChanged, m_name, m_device, rate); });
    connect(&port, &TSerialPort::RateRefused, this, [this](const QString& message) {
        m_log.portEvent(Event::Refused, m_name, m_device, m_port.Baud(), message);
    });
}

PortLog::~PortLog() {
    // The port's own destructor has closed it by now (a child goes after its parent's close).
    if (!m_lost)
        m_log.portEvent(Event::Closed, m_name, m_device);
}

void PortLog::opened() {
    // The rate the line runs at, as the device tells it: with --baud 0 the device's own.
    const qint32 running = m_port.LineRate();
    m_log.portEvent(Event::Opened, m_name, m_device, running > 0 ? running : m_port.Baud());
}
