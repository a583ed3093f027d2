#pragma once

#include "LogRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An event of the window's port (opened, rate changed, refused, lost, closed), kept beside the
// log's lines: the saved formats with times and as JSON lines carry it among the records where
// it happened; the log as shown, its text and its line count never do.
struct LogPortEvent {
    int beforeLine = 0; // lines logged before it
    std::int64_t time = 0;
    LogRecord::PortEvent event = LogRecord::PortEvent::Opened;
    std::string port;
    std::string device;
    std::optional<std::int32_t> rate;
    std::string why;

    // Refers into this event.
    LogRecord record() const { return LogRecord::portEvent(time, event, port, device, rate, why); }
};

using LogPortEvents = std::vector<LogPortEvent>;
