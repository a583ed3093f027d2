#pragma once

#include <stdexcept>
#include <string>

// Base of every failure that reaches the operator: it carries the message that the error box
// shows. Messages are UTF-8.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message)
        : std::runtime_error(message) {}
    std::string message() const { return what(); }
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
