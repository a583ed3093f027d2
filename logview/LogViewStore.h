#pragma once

#include <QString>
#include <QStringView>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

// The log's text, append-only. Lines are kept as 8-bit characters, each followed by its break,
// in large blocks, so a line costs its characters plus one break and a four-byte index entry.
// The rare line with characters beyond Latin-1 is also kept whole beside the blocks.
// Positions are character offsets into the whole text (every line followed by "\n").
class LogViewStore {
public:
    // One line's characters as stored, without its break.
    struct LineText {
        const char* latin1 = nullptr; // always valid; placeholders where `wide` holds the truth
        const QString* wide = nullptr;
        qsizetype length = 0;
        char16_t at(qsizetype i) const { return wide ? wide->at(i).unicode() : uchar(latin1[i]); }
    };

    void append(QStringView line);

    int lineCount() const { return int(m_lineOffsets.size()); }
    qsizetype textLength() const { return m_length; }
    // Where a line starts; lineCount() gives the end of the text.
    qsizetype lineStart(int index) const;
    qsizetype lineLength(int index) const { return lineStart(index + 1) - lineStart(index) - 1; }
    // The line holding `position` (its break included); lineCount() for the end of the text.
    int lineAt(qsizetype position) const;
    LineText lineText(int index) const;
    QString line(int index) const;
    QString text(qsizetype from, qsizetype to) const;

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        quint32 used = 0;
        quint32 capacity = 0;
        int firstLine = 0;
        qsizetype textBase = 0; // position of bytes[0]; blocks follow each other without gaps
    };

    int blockOfLine(int index) const;
    int blockOfPosition(qsizetype position) const;
    const QString* wideLine(int index) const;

    std::vector<Block> m_blocks;
    std::deque<quint32> m_lineOffsets; // each line's start inside its block; never reallocated
    std::vector<std::pair<int, QString>> m_wide; // by line index, ascending
    qsizetype m_length = 0;
};
