#pragma once

#include <QString>

#include <cstdint>

// Builds one "MSG Recv: " log line: each byte in decimal followed by one blank. The digits come
// from a table made once, so a flood of bytes costs a copy of a few characters per byte.
class ReceivedLine {
public:
    explicit ReceivedLine(int expectedBytes);
    void add(std::uint8_t value);
    const QString& text() const { return m_text; }

private:
    QString m_text;
};
