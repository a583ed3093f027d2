#pragma once

#include "FrameTexts.h"

#include <QString>
#include <QStringList>

#include <optional>

// The frame options of `send` (and of a script's send lines), composed by the window's rules:
// --start, --inst, --write and --arg as the operator would type, tick and pick them, the checksum
// following; or --fields with six texts taken as they stand.
class FrameOptions {
public:
    // Takes the frame option at `at` (and its value); false when it is none of them.
    bool take(const QStringList& arguments, int& at);
    // Throws Failure::usage for options that cannot go together or an unknown instruction.
    FrameTexts compose() const;

    // The instruction code of a code (0..23, decimal or hex) or a name ("INST_MOVE_ABSOLUTE",
    // also without "INST_", any case); nothing when it is neither.
    static std::optional<int> instructionCode(const QString& text);

private:
    std::optional<QString> m_start;
    std::optional<QString> m_instruction;
    bool m_write = false;
    std::optional<QString> m_argument;
    std::optional<QString> m_fields;
};
