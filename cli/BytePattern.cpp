/*
 * Builds the byte sequence an expect waits for, from its words or one byte at a time, and words it
 * for messages. Values and wildcard marks sit in two parallel lists; the marks stay empty until
 * the first wildcard and from then on grow with each byte added. The frame request comes last,
 * since it checks the length reached so far.
 */
#include "BytePattern.h"

#include "ByteList.h"
#include "Failure.h"
#include "MessageText.h"
#include "Words.h"

#include "CommandFrame.h"

#include <optional>

BytePattern BytePattern::parse(std::string_view words) {
    BytePattern pattern;
    std::string_view rest = Words::trimmed(words);
    std::string_view first = rest;
    // Taken from the copy, so that a first word other than frame is still in rest for the loop.
    const bool frame = Words::takeWord(first) == "frame";
    if (frame)
        rest = first;
    while (!rest.empty()) {
        const std::string_view word = Words::takeWord(rest);
        if (isAny(word)) {
            pattern.addAny();
            continue;
        }
        const std::optional<std::uint8_t> byte =
            ByteList::byte(QString::fromUtf8(word.data(), qsizetype(word.size())));
        if (!byte)
            throw Failure::usage(
                QStringLiteral("expect: '%1' is no byte (0-255, decimal, $hex or 0xhex, or *)")
                    .arg(MessageText::quoted(word)));
        pattern.add(*byte);
    }
    if (frame)
        pattern.askFrame();
    if (pattern.empty())
        throw Failure::usage("expect needs at least one byte (or frame)");
    return pattern;
}

void BytePattern::add(std::uint8_t byte) {
    m_bytes.push_back(byte);
    if (!m_any.empty())
        m_any.push_back(false);
}

// The first wildcard marks the bytes already there as fixed: "128 10 *" gives the marks false,
// false, true. The 0 stored for it only holds the place.
void BytePattern::addAny() {
    if (m_any.empty())
        m_any.assign(m_bytes.size(), false);
    m_bytes.push_back(0);
    m_any.push_back(true);
}

void BytePattern::askFrame() {
    if (m_bytes.empty())
        for (std::size_t i = 0; i < CommandFrame::Size; ++i)
            addAny();
    if (m_bytes.size() != CommandFrame::Size)
        throw Failure::usage(QStringLiteral("expect frame takes six bytes (or *) or none, not %1")
                                 .arg(MessageText::count(m_bytes.size())));
    m_frame = true;
}

QString BytePattern::text(std::size_t most) const {
    QString values;
    const std::size_t shown = std::min(m_bytes.size(), most);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            values += ' ';
        values += isAny(i) ? QStringLiteral("*") : QString::number(m_bytes[i]);
    }
    if (shown < m_bytes.size())
        values += QStringLiteral(" ... %1 more").arg(MessageText::count(m_bytes.size() - shown));
    if (!m_frame)
        return values;
    // Six wildcards say nothing beyond being a frame, so the values are then left out.
    bool anyFrame = true;
    for (std::size_t i = 0; i < m_bytes.size(); ++i)
        anyFrame = anyFrame && isAny(i);
    return anyFrame ? QStringLiteral("a frame with a good checksum")
                    : QStringLiteral("a frame %1 with a good checksum").arg(values);
}
