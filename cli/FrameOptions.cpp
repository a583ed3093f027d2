#include "FrameOptions.h"

#include "Arguments.h"
#include "Failure.h"
#include "MessageText.h"
#include "OptionTable.h"

#include "FrameEditor.h"
#include "InstructionTable.h"
#include "TextToNumber.h"

namespace {

// The instruction's name: its list text up to the blank before the code.
QString instructionName(int code) {
    const std::string_view text = InstructionTable::text(code);
    const std::string_view name = text.substr(0, text.find(' '));
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

} // namespace

bool FrameOptions::take(const QStringList& arguments, int& at) {
    const QString& argument = arguments[at];
    if (!argument.startsWith(QLatin1String("--")))
        return false;
    const OptionTable::Option* option = OptionTable::find(argument.mid(2).section('=', 0, 0));
    if (!option || option->group != OptionTable::Group::Frame)
        return false;
    const QString name = QStringLiteral("--") + QLatin1String(option->name);
    if (!*option->valueName) {
        if (argument != name)
            return false;
        m_write = true; // the one frame option without a value
        return true;
    }
    const QString value = Option::value(arguments, at, name);
    if (name == "--start")
        m_start = value;
    else if (name == "--inst")
        m_instruction = value;
    else if (name == "--arg")
        m_argument = value;
    else
        m_fields = value;
    return true;
}

std::optional<int> FrameOptions::instructionCode(const QString& text) {
    // Blanks around a code or a name are the shell's quoting, not part of it: both sides alike.
    const QString wanted = text.trimmed().toUpper();
    if (const std::optional<std::int32_t> code = parseWholeNumber(wanted.toStdU16String()))
        return *code >= 0 && *code < InstructionTable::Count ? std::optional<int>(*code)
                                                             : std::nullopt;
    for (int code = 0; code < InstructionTable::Count; ++code) {
        const QString name = instructionName(code);
        if (wanted == name || QStringLiteral("INST_") + wanted == name)
            return code;
    }
    return std::nullopt;
}

FrameTexts FrameOptions::compose() const {
    // The window's rules, in the order an operator would go: the start byte, the instruction
    // and its write flag, the argument; the checksum follows each.
    FrameEditor editor;
    if (m_fields) {
        if (m_start || m_instruction || m_write || m_argument)
            throw Failure::usage(
                "--fields gives all six texts; it goes with none of --start, --inst, --write, "
                "--arg");
        const QStringList texts = m_fields->split(',');
        if (texts.size() != int(CommandFrame::Size))
            throw Failure::usage(QStringLiteral("--fields takes six texts separated by commas, "
                                                "BYTE1 first; '%1' has %2")
                                     .arg(MessageText::quoted(*m_fields))
                                     .arg(texts.size()));
        // Typed into the fields one by one, BYTE6 last: it keeps the text given.
        for (std::size_t i = 0; i < CommandFrame::Size; ++i)
            editor.edit(FrameEditor::Field(i), texts[int(i)].toStdString());
        return editor.texts();
    }

    if (m_start)
        editor.edit(FrameEditor::Byte1, m_start->toStdString());
    int code = 0;
    if (m_instruction) {
        const std::optional<int> found = instructionCode(*m_instruction);
        if (!found)
            throw Failure::usage(QStringLiteral("unknown instruction '%1' (a code 0-23 or a name; "
                                                "zeltorctl send --help lists them)")
                                     .arg(MessageText::quoted(*m_instruction)));
        code = *found;
    }
    editor.instructionRule(code, m_write);
    if (m_argument)
        editor.argumentRule(m_argument->toStdString());
    return editor.texts();
}
