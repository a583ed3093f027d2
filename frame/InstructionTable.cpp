/*
 * Keeps the list texts in code order and hands out views of them; name cuts its result from what
 * text returns, so one range check serves both.
 */
#include "InstructionTable.h"

#include <array>
#include <stdexcept>

namespace {

// Row 22 really ends in two blanks; the device documentation lists it that way and operators
// know the list by these exact texts.
constexpr std::array<std::string_view, InstructionTable::Count> rows = {
    "INST_ACCEL_TIME 0",        "INST_BASE_RATE 1",        "INST_CONV_UNITS 2",
    "INST_STEADY_RATE 3",       "INST_BACKLASH 4",         "INST_SLIP_WAIT 5",
    "INST_ENABLE_DRIVE 6",      "INST_ASSOC_LIMITS 7",     "INST_DIAL_INDICATOR 8",
    "INST_LCD_CONTROL 9",       "INST_TAV_STATUS 10",      "INST_USER_POSITION 11",
    "INST_MULTIPLEXER_SET 12",  "INST_LOWER_SLIMIT 13",    "INST_UPPER_SLIMIT 14",
    "INST_DECODER_A_POS 15",    "INST_DECODER_B_POS 16",   "INST_LOWER_HLIMIT 17",
    "INST_UPPER_HLIMIT 18",     "INST_PROGRAM_DECODER 19", "INST_TWEEK_MOTOR 20",
    "INST_MOVE_INCREMENTAL 21", "INST_MOVE_ABSOLUTE 22  ", "INST_MOVE_MICROSTEP 23",
};

} // namespace

std::string_view InstructionTable::text(int code) {
    // Tested before the cast, which would turn -1 into a huge index. A caller with a code read
    // from a frame must check it first or expect the exception.
    if (code < 0 || code >= Count)
        throw std::out_of_range("instruction code out of range");
    return rows[static_cast<std::size_t>(code)];
}

// Cuts at the first blank, so row 22 loses its number and its trailing blanks alike; a name must
// therefore hold no blank itself.
std::string_view InstructionTable::name(int code) {
    const std::string_view row = text(code);
    return row.substr(0, row.find(' '));
}
