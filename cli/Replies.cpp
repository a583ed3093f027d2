/*
 * Reads the rules by which a played device answers six-byte frames, and looks up the answer to a
 * frame. read() goes through the text line by line and turns each rule into a pattern and a reply,
 * throwing at the first line that is wrong, so a caller gets the whole set or none. answer() then
 * tries the rules in file order, unless echo() made the object, in which case the rules are not
 * looked at.
 */
#include "Replies.h"

#include "ByteList.h"
#include "Failure.h"
#include "MessageText.h"
#include "Words.h"

#include <algorithm>
#include <string_view>

Replies Replies::echo() {
    Replies replies;
    replies.m_echo = true;
    return replies;
}

namespace {

using Words::isBlank;
using Words::takeWord;
using Words::trimmed;

// Digits only: QByteArray::toInt would also take a sign or blanks.
bool isDecimal(std::string_view word) {
    // The check for an empty word is needed because all_of is true for an empty range.
    return !word.empty() &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint8_t> byteOf(std::string_view word) {
    return ByteList::byte(QString::fromUtf8(word.data(), qsizetype(word.size())));
}

} // namespace

Replies Replies::read(const QString& name, const QByteArray& text) {
    Replies replies;
    std::string_view rest(text.constData(), std::size_t(text.size()));
    for (int number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, end));
        // A last line without a newline takes all that is left; otherwise the newline goes too, so
        // the text shrinks each time round and the loop ends.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        auto wrong = [&](const QString& what) {
            return Failure::usage(QStringLiteral("%1:%2: %3").arg(name).arg(number).arg(what));
        };
        std::string_view words = line;
        if (takeWord(words) != "on")
            throw wrong(QStringLiteral("a line is 'on B1 .. B6 reply C1 .. [after MS]', not '%1'")
                            .arg(MessageText::quoted(line)));
        Rule rule;
        std::string_view pattern[6];
        // All six words are collected before one is read as a byte, so that "on 1 2 reply 3" is
        // told that bytes are missing and not that "reply" is no byte.
        for (std::string_view& word : pattern) {
            word = takeWord(words);
            if (word.empty() || word == "reply")
                throw wrong("'on' takes six bytes (or *) before 'reply'");
        }
        if (takeWord(words) != "reply")
            throw wrong("'on' takes six bytes (or *) before 'reply'");
        for (std::size_t i = 0; i < 6; ++i) {
            if (pattern[i] == "*") {
                // No byte is negative, so -1 cannot be mistaken for a value to match.
                rule.pattern[i] = -1;
                continue;
            }
            const std::optional<std::uint8_t> byte = byteOf(pattern[i]);
            if (!byte)
                throw wrong(QStringLiteral("'%1' is no byte (0-255, decimal, $hex or 0xhex, or *)")
                                .arg(MessageText::quoted(pattern[i])));
            rule.pattern[i] = *byte;
        }
        std::vector<std::uint8_t>& reply = rule.reply.bytes;
        // A line that ends at "reply" skips this loop and keeps an empty reply, which is a rule of
        // its own: silence.
        while (!words.empty()) {
            const std::string_view word = takeWord(words);
            if (word == "after") {
                const std::string_view ms = takeWord(words);
                bool ok = false;
                // toInt() refuses a missing word and a number too large for int; isDecimal() then
                // refuses what toInt() lets through, such as "+5".
                rule.reply.afterMs = QByteArray(ms.data(), qsizetype(ms.size())).toInt(&ok);
                if (!ok || rule.reply.afterMs < 0 || !isDecimal(ms))
                    throw wrong(QStringLiteral("'after' takes milliseconds (0 or more), not '%1'")
                                    .arg(MessageText::quoted(ms)));
                if (!words.empty())
                    throw wrong(QStringLiteral("'after MS' ends the line; '%1' follows it")
                                    .arg(MessageText::quoted(takeWord(words))));
                break;
            }
            const std::optional<std::uint8_t> byte = byteOf(word);
            if (!byte)
                throw wrong(QStringLiteral("'%1' is no byte (0-255, decimal, $hex or 0xhex)")
                                .arg(MessageText::quoted(word)));
            // Looked at before the byte is added: a reply of exactly 65536 bytes passes, and the
            // next byte is refused.
            if (reply.size() == MostReplyBytes)
                throw wrong(QStringLiteral("a reply takes at most %1 bytes")
                                .arg(MessageText::count(MostReplyBytes)));
            reply.push_back(*byte);
        }
        // Growing byte by byte leaves spare room in the vector, which would be held as long as the
        // rules are.
        reply.shrink_to_fit();
        replies.m_rules.push_back(std::move(rule));
    }
    return replies;
}

std::optional<Replies::Answer> Replies::answer(const std::uint8_t* frame) const {
    // The caller must pass at least six readable bytes; no length comes with the pointer.
    if (m_echo)
        return Answer{std::vector<std::uint8_t>(frame, frame + 6), 0};
    // A broad rule hides those after it: once "on * * * * * * reply 1" stands first, no later line
    // answers.
    for (const Rule& rule : m_rules) {
        bool matches = true;
        for (std::size_t i = 0; i < 6 && matches; ++i)
            matches = rule.pattern[i] < 0 || rule.pattern[i] == frame[i];
        if (matches)
            return rule.reply;
    }
    // No match is not the same as a matching rule with an empty reply, which returns an Answer
    // without bytes.
    return std::nullopt;
}
