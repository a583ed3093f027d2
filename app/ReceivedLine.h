#pragma once

#include <QString>

#include <cstdint>

// Builds one "MSG Recv: " log line: each byte in decimal followed by one blank. The line is
// sized once for the announced count and each byte's text is copied from a table made once,
// since a flood of bytes passes through here byte by byte.
class ReceivedLine {
public:
    explicit ReceivedLine(int expectedBytes);
    void add(std::uint8_t value);
    // The line as built so far.
    QString text() const { return m_text.left(m_length); }

private:
    void reserveFor(int bytes);

    QString m_text;
    qsizetype m_length = 0;
};
