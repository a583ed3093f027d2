#include "OptionValues.h"

#include "Failure.h"
#include "MessageText.h"

#include "TextToNumber.h"

#include <QRegularExpression>

#include <stdexcept>
#include <string>

namespace {

QString dashed(const OptionTable::Option& option) {
    return QStringLiteral("--") + QLatin1String(option.name);
}

// The window's rule for the rate field, less forgiving: a text the window would quietly turn
// into 9600 is a mistake on a command line, and so is a negative rate.
std::int64_t rateOf(const OptionTable::Option& option, const QString& text) {
    const std::optional<std::int32_t> rate = parseWholeNumber(text.toStdU16String());
    if (!rate || *rate < 0)
        throw Failure::usage(QStringLiteral("%1 takes a line rate in bits per second (a whole "
                                            "number; 0 keeps the device's rate), not '%2'")
                                 .arg(dashed(option), text));
    return *rate;
}

std::int64_t millisecondsOf(const OptionTable::Option& option, const QString& text) {
    bool ok = false;
    const int ms = text.toInt(&ok);
    if (!ok || ms < 0)
        throw Failure::usage(QStringLiteral("%1 takes milliseconds (0 or more), not '%2'")
                                 .arg(dashed(option), text));
    return ms;
}

// Seconds to the millisecond, "2" or "0.5": a wait a person types.
std::int64_t secondsOf(const OptionTable::Option& option, const QString& text) {
    constexpr std::int64_t MostSeconds = 86400; // a day
    static const QRegularExpression seconds(QStringLiteral("^(\\d{1,6})(?:\\.(\\d{1,3}))?$"));
    const QRegularExpressionMatch match = seconds.match(text);
    const std::int64_t ms = match.hasMatch()
                                ? match.captured(1).toLongLong() * 1000 +
                                      match.captured(2).leftJustified(3, '0').toLongLong()
                                : -1;
    if (ms < 0 || ms > MostSeconds * 1000)
        throw Failure::usage(QStringLiteral("%1 takes seconds (0 to %2, e.g. 2 or 0.5), not '%3'")
                                 .arg(dashed(option))
                                 .arg(MostSeconds)
                                 .arg(text));
    return ms;
}

std::int64_t countOf(const OptionTable::Option& option, const QString& text) {
    bool ok = false;
    const int count = text.toInt(&ok);
    if (!ok || count < 1)
        throw Failure::usage(
            QStringLiteral("%1 takes a count (1 or more), not '%2'").arg(dashed(option), text));
    return count;
}

} // namespace

const OptionValues::Slot& OptionValues::slot(std::string_view name) const {
    const OptionTable::Option* option = OptionTable::find(name);
    if (!option || name != option->name)
        throw std::logic_error("no option --" + std::string(name) + " in the option table");
    return m_slots[OptionTable::indexOf(*option)];
}

bool OptionValues::has(std::string_view name) const {
    return slot(name).given;
}

QString OptionValues::text(std::string_view name) const {
    return slot(name).text;
}

std::int64_t OptionValues::number(std::string_view name, std::int64_t fallback) const {
    const Slot& found = slot(name);
    return found.given ? found.number : fallback;
}

void OptionValues::set(const OptionTable::Option& option, const QString& value) {
    using OptionTable::Kind;
    Slot& slot = m_slots[OptionTable::indexOf(option)];
    switch (option.kind) {
    case Kind::Flag:
        break;
    case Kind::Text:
    case Kind::AnyText:
        slot.text = value;
        break;
    case Kind::Milliseconds:
        slot.number = millisecondsOf(option, value);
        slot.text = value;
        break;
    case Kind::Rate:
        slot.number = rateOf(option, value);
        slot.text = value;
        break;
    case Kind::Seconds:
        slot.number = secondsOf(option, value);
        slot.text = value;
        break;
    case Kind::Count:
        slot.number = countOf(option, value);
        slot.text = value;
        break;
    }
    slot.given = true;
}

OptionValues OptionValues::ofSendLine(const QStringList& words) {
    OptionValues values;
    for (qsizetype at = 0; at < words.size(); ++at) {
        const QString& word = words[at];
        const qsizetype assign = word.indexOf('=');
        const OptionTable::Option* option = nullptr;
        if (word.startsWith(QLatin1String("--"))) {
            const QStringView name = QStringView(word).mid(2, assign < 0 ? -1 : assign - 2);
            // By the long name only: a short name is no frame option.
            option = OptionTable::find(name);
            if (option && ((option->commands & OptionTable::SendLine) == 0 ||
                           name != QLatin1String(option->name)))
                option = nullptr;
        }
        const bool flag = option && option->kind == OptionTable::Kind::Flag;
        if (!option || (flag && assign >= 0))
            throw Failure::usage(
                QStringLiteral("send: unknown frame option %1").arg(MessageText::quoted(word)));
        if (flag) {
            values.set(*option, QString());
        } else if (assign >= 0) {
            values.set(*option, word.mid(assign + 1));
        } else {
            if (at + 1 >= words.size())
                throw Failure::usage(QStringLiteral("%1 needs a value").arg(dashed(*option)));
            values.set(*option, words[++at]);
        }
    }
    return values;
}
