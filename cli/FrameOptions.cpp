#include "FrameOptions.h"

#include "Failure.h"
#include "MessageText.h"
#include "OptionValues.h"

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

FrameTexts FrameOptions::compose(const OptionValues& options) {
    // The window's rules, in the order an operator would go: the start byte, the instruction
    // and its write flag, the argument; the checksum follows each.
    FrameEditor editor;
    const bool write = options.has("write");
    if (options.has("fields")) {
        const QString fields = options.text("fields");
        if (options.has("start") || options.has("inst") || write || options.has("arg"))
            throw Failure::usage(
                "--fields gives all six texts; it goes with none of --start, --inst, --write, "
                "--arg");
        const QStringList texts = fields.split(',');
        if (texts.size() != int(CommandFrame::Size))
            throw Failure::usage(QStringLiteral("--fields takes six texts separated by commas, "
                                                "BYTE1 first; '%1' has %2")
                                     .arg(MessageText::quoted(fields))
                                     .arg(texts.size()));
        // Typed into the fields one by one, BYTE6 last: it keeps the text given.
        for (std::size_t i = 0; i < CommandFrame::Size; ++i)
            editor.edit(FrameEditor::Field(i), texts[int(i)].toStdString());
        return editor.texts();
    }

    if (options.has("start"))
        editor.edit(FrameEditor::Byte1, options.text("start").toStdString());
    int code = 0;
    if (options.has("inst")) {
        const QString instruction = options.text("inst");
        const std::optional<int> found = instructionCode(instruction);
        if (!found)
            throw Failure::usage(QStringLiteral("unknown instruction '%1' (a code 0-23 or a name; "
                                                "zeltorctl send --help lists them)")
                                     .arg(MessageText::quoted(instruction)));
        code = *found;
    }
    editor.instructionRule(code, write);
    if (options.has("arg"))
        editor.argumentRule(options.text("arg").toStdString());
    return editor.texts();
}
