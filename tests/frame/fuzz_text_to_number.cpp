// Differential fuzz target: the text-to-number rule, on 8-bit and on 16-bit text, must agree
// with the reference reading on every input.
#include "TextToNumber.h"
#include "TextToNumberReference.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> expected = referenceWholeNumber(text);
    const std::optional<std::int32_t> narrow = parseWholeNumber(std::string_view(text));
    std::u16string wide;
    for (unsigned char c : text)
        wide.push_back(char16_t(c));
    const std::optional<std::int32_t> widened = parseWholeNumber(std::u16string_view(wide));
    if (narrow != expected || widened != expected) {
        std::fprintf(stderr, "mismatch for \"%s\": rule %s%ld, reference %s%ld\n", text.c_str(),
                     narrow ? "" : "invalid ", narrow ? long(*narrow) : 0L,
                     expected ? "" : "invalid ", expected ? long(*expected) : 0L);
        std::abort();
    }
    return 0;
}
