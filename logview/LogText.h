#pragma once

#include "LogBlock.h"
#include "LogLineIndex.h"

#include <QString>

#include <string>

// The log's text, made from its records when someone asks: a line for the screen, or a stretch
// of the text (every line followed by its break, carriage return and line feed) for the
// clipboard, screen readers and tests. A received group becomes "MSG Recv: " and its bytes in
// decimal here; nothing else keeps that text.
class LogText {
public:
    // Room for one line of the log, as 8-bit characters when it has none beyond Latin-1.
    struct Line {
        std::string latin1; // the line when !isWide
        QString wide;
        bool isWide = false;
        qsizetype length() const { return isWide ? wide.size() : qsizetype(latin1.size()); }
    };

    LogText(const LogBlocks& blocks, const LogLineIndex& index)
        : m_blocks(blocks)
        , m_index(index) {}

    // One line's text, without its break; empty for an index out of the log.
    void formatLine(int index, Line* out) const;
    QString line(int index) const;
    // The text from `from` to `to`, both kept within it.
    QString text(qsizetype from, qsizetype to) const;

private:
    void appendRecordUtf16(const LogBlock& b, int local, QString* out) const;

    const LogBlocks& m_blocks;
    const LogLineIndex& m_index;
};
