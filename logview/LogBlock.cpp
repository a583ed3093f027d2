/*
 * Allocates a log block without throwing, and splits a stored sent line back into its field texts
 * by recorded lengths, since a text may itself hold blanks.
 */
#include "LogBlock.h"

#include "LogLine.h"

#include <new>

using namespace LogTimeSteps;

// Null when either allocation fails; a size of 10 gives a capacity of 12.
std::unique_ptr<LogBlock> LogBlock::make(std::size_t size) {
    auto b = std::unique_ptr<LogBlock>(new (std::nothrow) LogBlock);
    if (!b)
        return nullptr;
    // Aligned for the record ends at the back.
    size = (size + 3) & ~std::size_t(3);
    b->bytes.reset(new (std::nothrow) std::uint8_t[size]);
    if (!b->bytes)
        return nullptr;
    b->capacity = std::uint32_t(size);
    return b;
}

void LogBlock::frameFields(int local,
                           std::array<std::string_view, CommandFrame::Size>* fields) const {
    std::size_t n;
    const std::uint8_t* line = body(local, &n);
    const char* text = reinterpret_cast<const char*>(line) + LogLine::SentPrefix.size();
    const char* const end = reinterpret_cast<const char*>(line) + n;
    const std::uint8_t* p = afterStep(local) + 1;
    // Only the first five lengths are read; the sixth text is whatever remains up to the line's
    // end.
    for (std::size_t i = 0; i + 1 < CommandFrame::Size; ++i) {
        std::uint64_t length;
        p = readLeb128(p, &length);
        (*fields)[i] = std::string_view(text, std::size_t(length));
        // Also steps over the separating blank, so an empty field still moves one place.
        text += length + 1;
    }
    (*fields)[CommandFrame::Size - 1] = std::string_view(text, std::size_t(end - text));
}
