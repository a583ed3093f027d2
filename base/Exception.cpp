/*
 * Builds the conversion error's message, quoting the rejected text unchanged.
 */
#include "Exception.h"

EConvertError EConvertError::notAnInteger(const std::string& text) {
    return EConvertError("'" + text + "' is not a valid integer value");
}
