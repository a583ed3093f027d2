#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A second, deliberately different reading of the text-to-number rule, for differential
// testing: it splits the text into its parts first and judges the range by comparing digit
// strings, instead of scanning and accumulating.
std::optional<std::int32_t> referenceWholeNumber(const std::string& text);
