/*
 * Formats through std::to_string, which also covers the lowest value, -2147483648.
 */
#include "NumberToText.h"

std::string NumberToText(std::int32_t value) {
    return std::to_string(value);
}
