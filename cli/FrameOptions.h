#pragma once

#include "FrameTexts.h"

#include <QString>

#include <optional>

class OptionValues;

// The frame options of `send` (and of a script's send lines), composed by the window's rules:
// --start, --inst, --write and --arg as the operator would type, tick and pick them, the checksum
// following; or --fields with six texts taken as they stand.
namespace FrameOptions {

// Throws Failure::usage for options that cannot go together or an unknown instruction.
FrameTexts compose(const OptionValues& options);

// The instruction code of a code (0..23, decimal or hex) or a name ("INST_MOVE_ABSOLUTE",
// also without "INST_", any case); nothing when it is neither.
std::optional<int> instructionCode(const QString& text);

} // namespace FrameOptions
