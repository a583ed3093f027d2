/*
 * Keeps BYTE6 in step with the other five texts: a change is stored first, then the checksum rule
 * reads all five and writes BYTE6, which triggers nothing further, so the nesting ends there.
 */
#include "FrameEditor.h"

#include "NumberToText.h"
#include "TextToNumber.h"

#include <array>

void FrameEditor::edit(Field field, std::string_view text) {
    if (m_texts.fields[field] == text)
        return;
    m_texts.fields[field] = std::string(text);
    if (field != Byte6)
        checksumRule();
}

void FrameEditor::checksumRule() {
    std::array<std::int32_t, 5> numbers{};
    // Numbers are summed whole: 300 adds 300 though it is sent as 44, and modulo 256 both agree.
    for (std::size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = TextToNumber(m_texts.fields[i], 0);
    write(Byte6, NumberToText(FrameRules::checksum(numbers)));
}

void FrameEditor::instructionRule(int row, bool writeFlag) {
    write(Byte2, NumberToText(FrameRules::instructionByte(row, writeFlag)));
    checksumRule();
}

void FrameEditor::argumentRule(std::string_view argumentText) {
    const auto bytes = FrameRules::argumentBytes(TextToNumber(argumentText, 0));
    // Argument 258 writes 2, 1, 0; each changed text recomputes BYTE6, so the observer can see
    // interim checksums.
    write(Byte3, NumberToText(bytes[0]));
    write(Byte4, NumberToText(bytes[1]));
    write(Byte5, NumberToText(bytes[2]));
}

void FrameEditor::write(Field field, std::string text) {
    if (m_texts.fields[field] == text)
        return;
    m_texts.fields[field] = std::move(text);
    if (m_onWrite)
        m_onWrite(field, m_texts.fields[field]);
    if (field != Byte6)
        checksumRule(); // the field's change runs the checksum rule inside the write
}
