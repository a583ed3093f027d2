/*
 * Holds the answers of a played device: `read` turns the lines of a replies file into rules,
 * stopping at the first wrong line, and `answer` tries them in file order. `echo` makes an object
 * without rules that gives each frame back.
 */
#include "Replies.h"

#include "ByteList.h"
#include "Failure.h"

#include <QRegularExpression>

Replies Replies::echo() {
    Replies replies;
    replies.m_echo = true;
    return replies;
}

Replies Replies::read(const QString& name, const QByteArray& text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    Replies replies;
    const QList<QByteArray> lines = text.split('\n');
    for (int index = 0; index < lines.size(); ++index) {
        const QString line = QString::fromUtf8(lines[index]).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        auto wrong = [&](const QString& what) {
            // Blank lines and comments are counted as well, so index + 1 is the line number an
            // editor shows.
            return Failure::usage(QStringLiteral("%1:%2: %3").arg(name).arg(index + 1).arg(what));
        };
        const QStringList words = line.split(blanks);
        if (words[0] != "on")
            throw wrong(QStringLiteral("a line is 'on B1 .. B6 reply C1 ..', not '%1'").arg(line));
        const qsizetype replyAt = words.indexOf("reply");
        // "on" is word 0 and the pattern words 1 to 6, so "reply" must be word 7; a missing
        // "reply" gives -1 and is refused here too.
        if (replyAt != 7)
            throw wrong("'on' takes six bytes (or *) before 'reply'");
        Rule rule;
        for (int i = 0; i < 6; ++i) {
            const QString& word = words[1 + i];
            if (word == "*") {
                // -1 lies outside 0-255, so it can't be confused with a byte of the frame.
                rule.pattern[std::size_t(i)] = -1;
                continue;
            }
            const std::optional<std::uint8_t> byte = ByteList::byte(word);
            if (!byte)
                throw wrong(QStringLiteral("'%1' is no byte (0-255, decimal, $hex or 0xhex, or *)")
                                .arg(word));
            rule.pattern[std::size_t(i)] = *byte;
        }
        QString bad;
        // The words after "reply"; there may be none, which makes a rule that answers with
        // silence.
        const auto reply = ByteList::bytes(words.mid(8), &bad);
        if (!reply)
            throw wrong(QStringLiteral("'%1' is no byte (0-255, decimal, $hex or 0xhex)").arg(bad));
        rule.reply = *reply;
        replies.m_rules.push_back(std::move(rule));
    }
    return replies;
}

std::optional<std::vector<std::uint8_t>> Replies::answer(const std::uint8_t* frame) const {
    // `frame` must point to at least six bytes; no length is passed to check against.
    if (m_echo)
        return std::vector<std::uint8_t>(frame, frame + 6);
    for (const Rule& rule : m_rules) {
        bool matches = true;
        for (std::size_t i = 0; i < 6 && matches; ++i)
            matches = rule.pattern[i] < 0 || rule.pattern[i] == frame[i];
        if (matches)
            return rule.reply;
    }
    // Differs from an empty reply: there a rule matched and asks for silence, here none matched.
    return std::nullopt;
}
