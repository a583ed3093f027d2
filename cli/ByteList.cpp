/*
 * Turns text into single bytes and bytes back into decimal text, keeping no state between calls,
 * so that parsing and messages share one notation.
 */
#include "ByteList.h"

#include "MessageText.h"

#include "TextToNumber.h"

namespace ByteList {

std::optional<std::uint8_t> byte(const QString& text) {
    if (text.isEmpty() || text.startsWith('-') || text.startsWith('+') || text.startsWith(' '))
        return std::nullopt;
    const std::optional<std::int32_t> number = parseWholeNumber(text.toStdU16String());
    // Checked before the cast below, which would turn 256 into 0 without a sign of it.
    if (!number || *number < 0 || *number > 255)
        return std::nullopt;
    return std::uint8_t(*number);
}

QString text(const std::vector<std::uint8_t>& bytes) {
    QString result;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            result += ' ';
        result += QString::number(bytes[i]);
    }
    return result;
}

QString shortText(const std::vector<std::uint8_t>& bytes, std::size_t most) {
    if (bytes.size() <= most)
        return text(bytes);
    // With 25 bytes and most at 20, the first 20 are written and " ... 5 more" follows.
    return text({bytes.begin(), bytes.begin() + std::ptrdiff_t(most)}) +
           QStringLiteral(" ... %1 more").arg(MessageText::count(bytes.size() - most));
}

} // namespace ByteList
