#pragma once

#include <cstdint>
#include <string>

// Plain decimal text of a whole number: a "-" for negatives, no "+", no blanks, no grouping.
std::string NumberToText(std::int32_t value);
