/*
 * Printable ASCII and valid UTF-8 pass through quoted() as they are; other bytes are escaped one
 * at a time, and count() gives the number left past the limit.
 */
#include "MessageText.h"

namespace MessageText {

namespace {

// The length of the UTF-8 sequence that starts at `at`, 0 when none does.
std::size_t sequenceAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // 0xc0 and 0xc1 could only begin overlong forms, and leads above 0xf4 lie past U+10FFFF.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4;
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
    return length;
}

} // namespace

QString quoted(std::string_view text, std::size_t most) {
    QString result;
    std::size_t at = 0;
    while (at < text.size() && at < most) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7f) {
            result += QChar(byte);
            ++at;
            continue;
        }
        if (const std::size_t length = byte >= 0x80 ? sequenceAt(text, at) : 0) {
            const QString decoded = QString::fromUtf8(text.data() + at, qsizetype(length));
            // sequenceAt() checks only the shape: a surrogate such as ed a0 80 passes it, but
            // decodes to replacement characters and is escaped. A genuine U+FFFD is escaped too.
            if (!decoded.contains(QChar::ReplacementCharacter)) {
                result += decoded;
                // A sequence begun before `most` is kept whole, so `at` may pass the limit by up
                // to three bytes.
                at += length;
                continue;
            }
        }
        result += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        ++at;
    }
    if (at < text.size())
        result += QStringLiteral(" ... %1 more bytes").arg(count(text.size() - at));
    return result;
}

QString quoted(const QString& text, std::size_t most) {
    const QByteArray bytes = text.toUtf8();
    return quoted(std::string_view(bytes.constData(), std::size_t(bytes.size())), most);
}

QString count(std::uint64_t number) {
    QString digits = QString::number(number);
    // Works from the right, so earlier places stay valid; stopping at 0 keeps 123456 from becoming
    // ",123,456".
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

} // namespace MessageText
