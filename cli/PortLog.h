#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

class LogWriter;
class TSerialPort;

// The events of an open port in the log, so that a log tells which rate each exchange ran at:
// opened (with the rate the line runs at), each rate change the run asks for, a rate the device
// refused, the loss of the port, and its close. It lives as the port's child: it is let go
// after the port has closed, and tells the close then (not after a loss, which closed it).
class PortLog : public QObject {
    Q_OBJECT
public:
    // `name` as the run names the port ("COM16", a path, a URL), `device` what it stands for.
    PortLog(TSerialPort& port, LogWriter& log, QString name, QString device);
    ~PortLog() override;

    void opened();
    // A rate the run set on the open port (0 keeps the device's); a refusal follows on its own.
    void rateChanged(std::int32_t rate);

    // The one attached to `port`, if any.
    static PortLog* of(const TSerialPort& port);

private:
    TSerialPort& m_port;
    LogWriter& m_log;
    QString m_name;
    QString m_device;
    bool m_lost = false;
};
