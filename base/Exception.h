#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// Base of every failure that reaches the operator: it carries the message that the error box
// shows. Messages are UTF-8.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message)
        : std::runtime_error(message) {}
    std::string message() const { return what(); }

    // The port the failure concerns, when it concerns one (0 and empty texts otherwise): its
    // number, the device it maps to (empty when it maps to none) and its name as messages give
    // it, e.g. "COM16 (/dev/ttyUSB5)".
    unsigned port() const { return m_port; }
    const std::string& device() const { return m_device; }
    const std::string& portName() const { return m_portName; }
    void setPort(unsigned port, std::string device, std::string portName) {
        m_port = port;
        m_device = std::move(device);
        m_portName = std::move(portName);
    }

private:
    unsigned m_port = 0;
    std::string m_device;
    std::string m_portName;
};

// A text that should have been a whole number was not.
class EConvertError : public Exception {
public:
    using Exception::Exception;
    // "'<text>' is not a valid integer value"
    static EConvertError notAnInteger(const std::string& text);
};

// An error of the host's input/output, described in words.
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

class EOutOfMemory : public Exception {
public:
    EOutOfMemory()
        : Exception("Out of memory") {}
};
