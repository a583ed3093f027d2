#pragma once

#include <QString>

// A short-lived second handle on a device, opened before Qt SerialPort opens it, to learn the
// facts Qt reports only as one "permission" error: whether the device exists, may be opened by
// this user, is held by another program, and at which rate it runs now. Open non-blocking so a
// line without carrier does not wait; keep it open until the port's own handle is open, so that
// closing it is not the device's last close (which would drop DTR and reset some boards).
class DeviceProbe {
public:
    explicit DeviceProbe(const QString& devicePath);
    ~DeviceProbe();
    DeviceProbe(const DeviceProbe&) = delete;
    DeviceProbe& operator=(const DeviceProbe&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // errno of the failed open (0 when open).
    int openError() const { return m_error; }
    int handle() const { return m_fd; }
    void close();

private:
    int m_fd = -1;
    int m_error = 0;
};
