#pragma once

#include "FrameTexts.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

// The frame editor's rules over the six field texts: choosing an instruction or toggling the
// write flag writes BYTE2, an argument writes BYTE3 to BYTE5, and every change of BYTE1 to BYTE5
// writes the checksum into BYTE6. The rules run one way only and keep no values of their own
// beyond the texts. A rule's write that changes a field's text is told to the write observer at
// once and, for BYTE1 to BYTE5, runs the checksum rule nested inside it, as a field's change
// event would; a write of the text a field holds already does nothing.
class FrameEditor {
public:
    enum Field : std::size_t { Byte1, Byte2, Byte3, Byte4, Byte5, Byte6 };
    // Called for every write that changes a field, before what the write runs nested.
    using WriteObserver = std::function<void(Field field, const std::string& text)>;

    const FrameTexts& texts() const { return m_texts; }
    const std::string& text(Field field) const { return m_texts.fields[field]; }
    void setWriteObserver(WriteObserver observer) { m_onWrite = std::move(observer); }

    // The operator changed a field's text: kept as it stands. A change of BYTE1 to BYTE5 runs
    // the checksum rule; BYTE6 drives nothing. The text the field holds already: nothing.
    void edit(Field field, std::string_view text);
    // BYTE1Change: BYTE6 becomes the sum of BYTE1 to BYTE5 as their texts read, modulo 256.
    void checksumRule();
    // ListBox1Click: BYTE2 becomes the row's code, plus 128 with the write flag; then the
    // checksum rule runs once more, whether or not BYTE2 changed.
    void instructionRule(int row, bool writeFlag);
    // numinputChange: BYTE3, BYTE4 and BYTE5, in that order, become bits 0-7, 8-15 and 16-23 of
    // the argument text's number (0 when it is none).
    void argumentRule(std::string_view argumentText);

private:
    void write(Field field, std::string text);

    FrameTexts m_texts;
    WriteObserver m_onWrite;
};
