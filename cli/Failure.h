#pragma once

#include "ExitStatus.h"

#include <QString>

#include <stdexcept>

// A failure that ends the program: one line for standard error (none when the message is empty)
// and the exit status it gives.
class Failure : public std::runtime_error {
public:
    Failure(int status, const QString& message)
        : std::runtime_error(message.toStdString())
        , m_status(status)
        , m_message(message) {}
    int status() const { return m_status; }
    // The message as given: what() ends at a NUL, which a message quoting a file may hold.
    const QString& message() const { return m_message; }

    static Failure usage(const QString& message) { return {ExitStatus::Usage, message}; }
    static Failure port(const QString& message) { return {ExitStatus::PortError, message}; }
    // Ended from outside (a termination signal): nothing to print.
    static Failure signal(int number) { return {ExitStatus::forSignal(number), QString()}; }

private:
    int m_status;
    QString m_message;
};
