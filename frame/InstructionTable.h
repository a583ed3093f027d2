#pragma once

#include <string_view>

// The controller's instructions in list order; a row's code is its position.
namespace InstructionTable {

inline constexpr int Count = 24;

// The list text of the row with the given code (0..Count-1).
std::string_view text(int code);
// Its name: the list text up to the blank before the code ("INST_MOVE_ABSOLUTE").
std::string_view name(int code);

} // namespace InstructionTable
