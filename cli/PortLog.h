#pragma once

#include <QObject>
#include <QString>

class LogWriter;
class TSerialPort;

// The events of an open port in the log, so that a log tells which rate each exchange ran at:
// opened (with the rate the line runs at), each new rate once the line runs at it, a rate the
// device refused, the loss of the port, and its close. It lives as the port's child: it is let go
// after the port has closed, and tells the close then (not after a loss, which closed it).
class PortLog : public QObject {
    Q_OBJECT
public:
    // `name` as the run names the port ("COM16", a path, a URL), `device` what it stands for.
    PortLog(TSerialPort& port, LogWriter& log, QString name, QString device);
    ~PortLog() override;

    void opened();

private:
    TSerialPort& m_port;
    LogWriter& m_log;
    QString m_name;
    QString m_device;
    bool m_lost = false;
};
