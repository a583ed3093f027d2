#include "Script.h"

#include "ByteList.h"
#include "Failure.h"
#include "FrameOptions.h"
#include "MessageText.h"
#include "OptionValues.h"
#include "Words.h"

#include "InputFile.h"
#include "TerminationSignals.h"
#include "TextToNumber.h"

#include <QRegularExpression>

#include <charconv>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

constexpr std::uint32_t KindShift = 29; // seven kinds in the top three bits
constexpr std::uint32_t MostLines = (1u << KindShift) - 1;
constexpr std::size_t ReadBlock = 1 << 16;
// Below an expect's count: some byte is any ("*"); a frame is asked for.
constexpr unsigned ExpectFlagBits = 2;
constexpr std::uint64_t ExpectHasAny = 1;
constexpr std::uint64_t ExpectFrame = 2;
// Values of an expect line unpacked between two looks for a termination signal.
constexpr std::size_t ValuesBetweenLooks = 1 << 20;
// Shapes of send lines known to be right, kept so that a script of sends that differ only in
// their argument is checked at the speed of its other lines.
constexpr std::size_t MostShapesKept = 1024;
// Frames composed while the script plays, by their options: a rig's script goes round the same
// few frames, and composing one by the window's rules costs more than the rest of an exchange.
constexpr std::size_t MostFramesKept = 1024;

using Words::isBlank;
using Words::takeWord;
using Words::trimmed;

// The last word of `text` (no trailing blanks), and `text` cut before it.
std::string_view takeLastWord(std::string_view& text) {
    std::size_t start = text.size();
    while (start > 0 && !isBlank(text[start - 1]))
        --start;
    const std::string_view word = text.substr(start);
    text = trimmed(text.substr(0, start));
    return word;
}

// Milliseconds as the options read them: decimal, 0 or more, within int.
bool milliseconds(std::string_view word, int* ms) {
    // from_chars takes no '+', so it is removed first. It would take a '-', which is why that is
    // refused, even in "+-5" or "-0".
    if (!word.empty() && word.front() == '+')
        word.remove_prefix(1);
    if (word.empty() || word.front() == '-')
        return false;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), *ms);
    // The whole word must be used up, so "10ms" fails, as does a number beyond int.
    return error == std::errc() && end == word.data() + word.size();
}

std::optional<std::uint8_t> byteOf(std::string_view word) {
    // The common case, plain decimal, without the general rule's conversions.
    if (!word.empty() && word.size() <= 3) {
        // Three characters can't overflow the value. A character that is no digit spoils it, but
        // then `digits` is false and the value goes unused.
        unsigned value = 0;
        bool digits = true;
        for (const char c : word) {
            digits = digits && c >= '0' && c <= '9';
            value = value * 10 + unsigned(c - '0');
        }
        // "256" is refused right here; words such as "$ff" go on to the general rule.
        if (digits)
            return value <= 255 ? std::optional<std::uint8_t>(std::uint8_t(value)) : std::nullopt;
    }
    return ByteList::byte(QString::fromUtf8(word.data(), qsizetype(word.size())));
}

// Seven bits to a byte, lowest first, with the top bit set while more follow: 300 is stored as ac
// 02. The loop runs at least once, so 0 takes one byte.
void putNumber(std::deque<std::uint8_t>& data, std::uint64_t value) {
    do {
        const std::uint8_t low = value & 0x7f;
        value >>= 7;
        data.push_back(value != 0 ? std::uint8_t(low | 0x80) : low);
    } while (value != 0);
}

// Moves the caller's iterator past the number, ready for what is stored next. It must stand where
// putNumber began, as nothing but a byte without the top bit ends the loop.
std::uint64_t takeNumber(std::deque<std::uint8_t>::const_iterator& at) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t byte = *at++;
        value |= std::uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
}

// The words of a send line's options, split at blanks as the regular expression \s+ splits them.
// Plain ASCII (nearly every line) is split by hand: the expression costs more than the rest of
// the composition.
QStringList wordsOf(std::string_view options) {
    QStringList words;
    for (const char c : options) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            static const QRegularExpression blanks(QStringLiteral("\\s+"));
            return QString::fromUtf8(options.data(), qsizetype(options.size()))
                .split(blanks, Qt::SkipEmptyParts);
        }
    }
    const auto blank = [](char c) { return isBlank(c) || c == '\n'; };
    std::size_t at = 0;
    while (at < options.size()) {
        while (at < options.size() && blank(options[at]))
            ++at;
        const std::size_t start = at;
        while (at < options.size() && !blank(options[at]))
            ++at;
        if (at > start)
            words.append(QString::fromLatin1(options.data() + start, qsizetype(at - start)));
    }
    return words;
}

FrameTexts composeSend(std::string_view options) {
    return FrameOptions::compose(OptionValues::ofSendLine(wordsOf(options)));
}

// The option a send line's word names when its value may be any text (--arg, --start); nullptr
// for any other word.
const OptionTable::Option* anyTextOption(std::string_view word) {
    if (word.substr(0, 2) != "--")
        return nullptr;
    const std::string_view name = word.substr(2, word.find('=') - 2);
    const OptionTable::Option* option = OptionTable::find(name);
    return option && name == option->name && (option->commands & OptionTable::SendLine) &&
                   option->kind == OptionTable::Kind::AnyText
               ? option
               : nullptr;
}

// The options with the values that any text is left out: two sends of one shape are both right
// or both wrong. False when the text is not plain ASCII or a value is missing: the full check
// says what is wrong.
bool shapeOf(std::string_view options, std::string* shape) {
    shape->clear();
    for (const char c : options)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    while (!options.empty()) {
        const std::string_view word = takeWord(options);
        if (!anyTextOption(word)) {
            shape->append(word).append(" ");
        } else if (word.find('=') == std::string_view::npos) {
            if (options.empty())
                return false;
            takeWord(options);
            shape->append(word).append(" # ");
        } else {
            shape->append(word.substr(0, word.find('=') + 1)).append("# ");
        }
    }
    return true;
}

Failure tooLarge(const QString& name, std::uint64_t bytesRead, std::uint64_t lines) {
    return Failure::usage(QStringLiteral("%1: too large to hold in memory (%2 bytes read, %3 "
                                         "lines); split it into several runs")
                              .arg(name, MessageText::count(bytesRead), MessageText::count(lines)));
}

} // namespace

// Splits the text into lines as it comes and packs each checked line.
class Script::Reader {
    using Kind = ScriptStep::Kind;

public:
    Reader(const QString& name, Script& script)
        : m_name(name)
        , m_script(script) {}

    // Lines that lie whole within a block are handled in place, without a copy. Only a line cut by
    // the end of a block is gathered in m_carry, over as many blocks as it takes.
    void feed(const char* data, std::size_t size) {
        m_bytesRead += size;
        std::string_view rest(data, size);
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
            if (m_carry.empty()) {
                line(rest.substr(0, end));
            } else {
                m_carry.append(rest.substr(0, end));
                line(m_carry);
                m_carry.clear();
            }
            rest.remove_prefix(end + 1);
        }
        m_carry.append(rest);
    }
    // Must follow the last `feed`, or a last line without a newline would be lost. After a final
    // newline m_carry is empty and no extra line is counted.
    void finish() {
        if (!m_carry.empty())
            line(m_carry);
        m_carry.clear();
        m_carry.shrink_to_fit();
    }
    std::uint64_t bytesRead() const { return m_bytesRead; }
    std::uint64_t lines() const { return m_line; }

private:
    void line(std::string_view text) {
        ++m_line;
        if (m_line > MostLines)
            throw std::bad_alloc(); // beyond what a step can name: as if memory ran out
        text = trimmed(text);
        if (text.empty() || text.front() == '#')
            return;
        try {
            const std::string_view command = takeWord(text);
            if (command == "send")
                send(text);
            else if (command == "expect")
                expect(text);
            else if (command == "sleep")
                sleep(text);
            else if (command == "baud")
                baud(text);
            else if (command == "dtr" || command == "rts")
                control(command == "dtr" ? Kind::Dtr : Kind::Rts, command, text);
            else if (command == "break")
                lineBreak(text);
            else
                throw Failure::usage(QStringLiteral("unknown command '%1' (send, expect, sleep, "
                                                    "baud, dtr, rts or break)")
                                         .arg(MessageText::quoted(command)));
        } catch (const Failure& failure) {
            if (failure.message().isEmpty())
                throw;
            throw Failure::usage(QStringLiteral("%1:%2: %3")
                                     .arg(m_name, QString::number(m_line), failure.message()));
        }
    }

    // What `value` means depends on the kind: milliseconds for a sleep, a place in m_data for an
    // expect, and that place + 1 for a send, where 0 means no options.
    void add(Kind kind, std::uint64_t value) {
        if (value > std::numeric_limits<std::uint32_t>::max())
            throw std::bad_alloc(); // beyond what a step can point to
        m_script.m_steps.push_back(
            {(std::uint32_t(kind) << KindShift) | std::uint32_t(m_line), std::uint32_t(value)});
    }

    void send(std::string_view options) {
        if (options.empty()) {
            add(Kind::Send, 0);
            return;
        }
        // A script repeats its frames: the options of the send before are checked and kept once.
        if (!m_lastSend || options != m_lastSendOptions) {
            const bool shaped = shapeOf(options, &m_shape);
            if (!shaped || m_rightShapes.count(m_shape) == 0) {
                composeSend(options);
                if (shaped && m_rightShapes.size() < MostShapesKept)
                    m_rightShapes.insert(m_shape);
            }
            m_lastSend = m_script.m_data.size() + 1;
            m_lastSendOptions.assign(options);
            putNumber(m_script.m_data, options.size());
            m_script.m_data.insert(m_script.m_data.end(), options.begin(), options.end());
        }
        add(Kind::Send, m_lastSend);
    }

    void expect(std::string_view values) {
        int ms = DefaultExpectMs;
        std::string_view front = values;
        const std::string_view last = takeLastWord(front);
        const std::string_view beforeLast = takeLastWord(front);
        if (!beforeLast.empty() && beforeLast == "within") {
            if (!milliseconds(last, &ms))
                throw Failure::usage(
                    QStringLiteral("within takes milliseconds (0 or more), not '%1'")
                        .arg(MessageText::quoted(last)));
            values = front;
        }
        if (values.empty())
            throw Failure::usage("expect needs at least one byte (or frame)");
        m_pattern.clear();
        std::string_view rest = values;
        const bool frame = takeWord(rest) == "frame";
        if (frame)
            values = rest;
        while (!values.empty()) {
            const std::string_view word = takeWord(values);
            if (BytePattern::isAny(word)) {
                m_pattern.addAny();
            } else {
                const std::optional<std::uint8_t> byte = byteOf(word);
                if (!byte)
                    throw Failure::usage(QStringLiteral("expect: '%1' is no byte (0-255, decimal, "
                                                        "$hex or 0xhex, or *)")
                                             .arg(MessageText::quoted(word)));
                m_pattern.add(*byte);
            }
            if (m_pattern.size() % ValuesBetweenLooks == 0 && TerminationSignals::pending() != 0)
                throw Failure::signal(TerminationSignals::pending());
        }
        if (frame)
            m_pattern.askFrame();
        // The count with two flags below it (some byte is any; a frame is asked for), the time,
        // the values, then, with the first flag, a bit a value for "any".
        const std::uint64_t at = m_script.m_data.size();
        const std::vector<std::uint8_t>& bytes = m_pattern.bytes();
        putNumber(m_script.m_data, std::uint64_t(bytes.size()) << ExpectFlagBits |
                                       (m_pattern.hasAny() ? ExpectHasAny : 0) |
                                       (m_pattern.frame() ? ExpectFrame : 0));
        putNumber(m_script.m_data, std::uint64_t(ms));
        m_script.m_data.insert(m_script.m_data.end(), bytes.begin(), bytes.end());
        if (m_pattern.hasAny())
            for (std::size_t i = 0; i < bytes.size(); i += 8) {
                std::uint8_t bits = 0;
                for (std::size_t j = 0; j < 8 && i + j < bytes.size(); ++j)
                    bits |= std::uint8_t(m_pattern.isAny(i + j) ? 1u << j : 0u);
                m_script.m_data.push_back(bits);
            }
        add(Kind::Expect, at);
        if (bytes.capacity() > ReadBlock)
            m_pattern = BytePattern();
    }

    void sleep(std::string_view rest) {
        const std::string_view word = takeWord(rest);
        int ms = 0;
        // A second word is refused by the first test, a missing one by `milliseconds`, which takes
        // no empty word.
        if (!rest.empty() || !milliseconds(word, &ms))
            throw Failure::usage("sleep takes one number of milliseconds");
        add(Kind::Sleep, std::uint64_t(ms));
    }

    // The rate by the rule of --baud: a whole number, decimal or hex, 0 or more.
    void baud(std::string_view rest) {
        const std::string_view text = rest;
        const std::string_view word = takeWord(rest);
        const std::optional<std::int32_t> rate =
            rest.empty() && !word.empty()
                ? parseWholeNumber(
                      QString::fromUtf8(word.data(), qsizetype(word.size())).toStdU16String())
                : std::nullopt;
        if (!rate || *rate < 0)
            throw Failure::usage(QStringLiteral("baud takes one line rate in bits per second (a "
                                                "whole number; 0 keeps the device's rate), not "
                                                "'%1'")
                                     .arg(MessageText::quoted(text)));
        add(Kind::Baud, std::uint64_t(*rate));
    }

    void control(Kind kind, std::string_view command, std::string_view rest) {
        const std::string_view word = takeWord(rest);
        if (!rest.empty() || (word != "on" && word != "off"))
            throw Failure::usage(
                QStringLiteral("%1 takes on or off")
                    .arg(QLatin1String(command.data(), qsizetype(command.size()))));
        add(kind, word == "on" ? 1 : 0);
    }

    void lineBreak(std::string_view rest) {
        const std::string_view word = takeWord(rest);
        int ms = 0;
        if (!rest.empty() || !milliseconds(word, &ms))
            throw Failure::usage("break takes one number of milliseconds");
        add(Kind::Break, std::uint64_t(ms));
    }

    const QString& m_name;
    Script& m_script;
    std::string m_carry; // the line that a block ended in the middle of
    std::uint64_t m_line = 0;
    std::uint64_t m_bytesRead = 0;
    std::uint64_t m_lastSend = 0; // where the last send's options are kept, + 1; 0: none yet
    std::string m_lastSendOptions;
    std::string m_shape;
    std::unordered_set<std::string> m_rightShapes; // of sends checked already
    BytePattern m_pattern;
};

Script Script::read(const QString& name, InputFile& source) {
    Script script;
    // Declared outside the try block, so that its counts can still be read when memory has run
    // out.
    Reader reader(name, script);
    try {
        std::vector<char> block(ReadBlock);
        for (;;) {
            std::size_t got = 0;
            QString error;
            switch (source.read(block.data(), block.size(), &got, &error)) {
            case InputFile::Result::Data:
                reader.feed(block.data(), got);
                // Goes on with the next block, which overwrites this one; `feed` has copied any
                // unfinished line by then.
                continue;
            case InputFile::Result::End:
                reader.finish();
                return script;
            case InputFile::Result::Interrupted:
                throw Failure::signal(TerminationSignals::pending());
            case InputFile::Result::Failed:
                throw Failure::usage(QStringLiteral("run: cannot read %1: %2").arg(name, error));
            }
        }
    } catch (const std::bad_alloc&) {
        // What was held goes before the message is made.
        const std::uint64_t bytesRead = reader.bytesRead();
        const std::uint64_t lines = reader.lines();
        script = Script();
        throw tooLarge(name, bytesRead, lines);
    }
}

Script Script::parse(const QString& name, const QByteArray& text) {
    Script script;
    Reader reader(name, script);
    reader.feed(text.constData(), std::size_t(text.size()));
    reader.finish();
    return script;
}

ScriptStep Script::step(std::size_t index) const {
    const Packed packed = m_steps[index];
    ScriptStep step;
    step.kind = ScriptStep::Kind(packed.kindAndLine >> KindShift);
    step.line = int(packed.kindAndLine & MostLines);
    switch (step.kind) {
    case ScriptStep::Kind::Sleep:
    case ScriptStep::Kind::Break:
        step.milliseconds = int(packed.value);
        break;
    case ScriptStep::Kind::Baud:
        step.rate = std::int32_t(packed.value);
        break;
    case ScriptStep::Kind::Dtr:
    case ScriptStep::Kind::Rts:
        step.on = packed.value != 0;
        break;
    case ScriptStep::Kind::Send:
        if (packed.value != 0 && packed.value != m_composedAt) {
            auto at = m_data.begin() + std::ptrdiff_t(packed.value - 1);
            const std::size_t size = std::size_t(takeNumber(at));
            m_options.assign(at, at + std::ptrdiff_t(size));
            auto known = m_frames.find(m_options);
            if (known == m_frames.end()) {
                if (m_frames.size() >= MostFramesKept)
                    m_frames.clear();
                known = m_frames.emplace(m_options, composeSend(m_options)).first;
            }
            m_composed = known->second;
            m_composedAt = packed.value;
        }
        if (packed.value != 0)
            step.frame = m_composed;
        break;
    case ScriptStep::Kind::Expect: {
        auto at = m_data.begin() + std::ptrdiff_t(packed.value);
        const std::uint64_t head = takeNumber(at);
        const std::size_t size = std::size_t(head >> ExpectFlagBits);
        step.milliseconds = int(takeNumber(at));
        if (!(head & ExpectHasAny)) {
            step.expected = BytePattern(std::vector<std::uint8_t>(at, at + std::ptrdiff_t(size)));
        } else {
            const auto bits = at + std::ptrdiff_t(size);
            for (std::size_t i = 0; i < size; ++i) {
                if (bits[std::ptrdiff_t(i / 8)] & (1u << (i % 8)))
                    step.expected.addAny();
                else
                    step.expected.add(at[std::ptrdiff_t(i)]);
            }
        }
        if (head & ExpectFrame)
            step.expected.askFrame();
        break;
    }
    }
    return step;
}

ScriptStep::Kind Script::kind(std::size_t index) const {
    return ScriptStep::Kind(m_steps[index].kindAndLine >> KindShift);
}

int Script::line(std::size_t index) const {
    return int(m_steps[index].kindAndLine & MostLines);
}

std::size_t Script::nextExpect(std::size_t index, std::size_t* bytes) const {
    *bytes = 0;
    for (; index < m_steps.size(); ++index) {
        const Packed packed = m_steps[index];
        if (ScriptStep::Kind(packed.kindAndLine >> KindShift) != ScriptStep::Kind::Expect)
            continue;
        auto at = m_data.begin() + std::ptrdiff_t(packed.value);
        *bytes = std::size_t(takeNumber(at) >> ExpectFlagBits);
        return index;
    }
    return index;
}
