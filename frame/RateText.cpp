/*
 * Hands both text widths to TextToNumber, so "$2580" and "9600" give one rate.
 */
#include "RateText.h"

#include "TextToNumber.h"

std::int32_t RateText::rate(std::string_view text) {
    return TextToNumber(text, DefaultRate);
}

std::int32_t RateText::rate(std::u16string_view text) {
    return TextToNumber(text, DefaultRate);
}
