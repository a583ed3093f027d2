#pragma once

#include <string_view>

// The controller's instructions in list order; a row's code is its position.
namespace InstructionTable {

inline constexpr int Count = 24;

// The list text of the row with the given code (0..Count-1).
std::string_view text(int code);

} // namespace InstructionTable
