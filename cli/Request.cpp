/*
 * Reads one line of a session into a Request, from either of two notations: plain words as in a
 * run script, or a JSON object. parse() picks the notation by the first character that is not
 * blank. Text lines other than baud and close, and JSON expect, go through the script's reader;
 * the other JSON values are checked here. Every mistake is thrown as Failure::usage, and the kind
 * and id found before it are left with the caller.
 */
#include "Request.h"

#include "Failure.h"
#include "FrameOptions.h"
#include "MessageText.h"
#include "OptionValues.h"
#include "Script.h"
#include "Words.h"

#include "TextToNumber.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>
#include <string_view>

namespace {

// The position of a name is the number of its Request::Kind: kindOf() casts the index to the enum
// and name() indexes with the enum. Both must be changed together and kept in the same order.
const char* const Names[] = {"send", "expect", "sleep", "baud", "close", "dtr", "rts", "break"};

std::optional<Request::Kind> kindOf(std::string_view word) {
    for (int i = 0; i < int(std::size(Names)); ++i)
        if (word == Names[i])
            return Request::Kind(i);
    return std::nullopt;
}

// A line rate by the rule of --baud: a whole number, decimal or hex, 0 or more.
std::int32_t rateOf(const QString& text) {
    const std::optional<std::int32_t> rate = parseWholeNumber(text.trimmed().toStdU16String());
    if (!rate || *rate < 0)
        throw Failure::usage(QStringLiteral("baud takes a line rate in bits per second (a whole "
                                            "number; 0 keeps the device's rate), not '%1'")
                                 .arg(MessageText::quoted(text)));
    return *rate;
}

// A send, expect or sleep line by the run script's own reader, so that a session and a script
// read these lines alike.
Request fromScriptLine(Request request, const QByteArray& line) {
    // The request comes in with its kind and id set, and only what the script's reader found is
    // copied over it, so those two survive.
    Script script;
    try {
        script = Script::parse(QString(), line);
    } catch (const Failure& failure) {
        // The reader names the script's line, ":1: ", which a single request has no use for.
        QString message = failure.message();
        // The script is parsed under an empty name, so its "NAME:LINE: " prefix shrinks to these
        // four characters. A message without it is passed on whole.
        if (message.startsWith(QLatin1String(":1: ")))
            message.remove(0, 4);
        throw Failure::usage(message);
    }
    const ScriptStep step = script.step(0);
    request.frame = step.frame;
    request.expected = step.expected;
    request.milliseconds = step.milliseconds;
    request.on = step.on;
    return request;
}

std::optional<Request> fromText(const QByteArray& line, QString* kindName) {
    std::string_view rest = Words::trimmed(std::string_view(line.constData(), line.size()));
    // A blank line or a comment is no request and no mistake: the caller gets nothing, and the
    // kind stays empty.
    if (rest.empty() || rest.front() == '#')
        return std::nullopt;
    // Takes the word off the front of rest, so for baud and close rest now holds just what
    // follows. The script's reader gets the whole line instead, as it expects the keyword too.
    const std::string_view word = Words::takeWord(rest);
    const std::optional<Request::Kind> kind = kindOf(word);
    if (!kind)
        throw Failure::usage(QStringLiteral("unknown request '%1' (send, expect, sleep, baud, "
                                            "dtr, rts, break, close, or a JSON object)")
                                 .arg(MessageText::quoted(word)));
    Request request;
    // The kind is told before the arguments are read, so that a caller still knows which request
    // it was when one of them is refused below.
    request.kind = *kind;
    *kindName = Request::name(*kind);
    switch (*kind) {
    case Request::Kind::Send:
    case Request::Kind::Expect:
    case Request::Kind::Sleep:
    case Request::Kind::Dtr:
    case Request::Kind::Rts:
    case Request::Kind::Break:
        return fromScriptLine(request, line);
    case Request::Kind::Baud:
        request.rate = rateOf(QString::fromUtf8(rest.data(), qsizetype(rest.size())));
        return request;
    case Request::Kind::Close:
        if (!rest.empty())
            throw Failure::usage("close takes nothing more");
        return request;
    }
    return request;
}

// A JSON number that is a whole number within int, or a text (read by the script's rules).
QString wordOf(const QJsonValue& value, const QString& what) {
    if (value.isString())
        return value.toString();
    // Anything but a number becomes NaN, which is unequal to itself and so fails the test for a
    // whole number.
    const double number = value.toDouble(std::nan(""));
    // The size is checked before the cast to an integer. 16 gives "16" and 16.5 is refused; the
    // bound is the same on both sides, so -2147483647 is the lowest number taken.
    if (value.isDouble() && std::floor(number) == number &&
        std::fabs(number) <= double(std::numeric_limits<std::int32_t>::max()))
        return QString::number(qint64(number));
    throw Failure::usage(QStringLiteral("%1 takes a whole number or a text").arg(what));
}

int millisecondsOf(const QJsonValue& value, const QString& what) {
    const double number = value.toDouble(-1);
    // Compared as a double against the largest int, so the cast below cannot overflow. 1e3 counts
    // as 1000, while 1.5, -1 and the text "100" are refused.
    if (!value.isDouble() || std::floor(number) != number || number < 0 ||
        number > double(std::numeric_limits<int>::max()))
        throw Failure::usage(QStringLiteral("%1 takes milliseconds (0 or more)").arg(what));
    return int(number);
}

// {"start": ..., "inst": ..., "write": true, "arg": ...} or {"fields": [six texts]}: the frame
// options of send, each value as it would stand after its option on a script's send line.
FrameTexts frameOf(const QJsonValue& value) {
    // {"send": true} asks for the default frame, as {} does; false falls through to the message
    // below.
    if (value.isBool() && value.toBool())
        return FrameOptions::compose(OptionValues());
    if (!value.isObject())
        throw Failure::usage("send takes an object of frame options ({} for the default frame)");
    const QJsonObject object = value.toObject();
    QStringList words;
    // A QJsonObject is walked in the order of its keys, not as the line had them, so the options
    // may reach the reader in another order than they were written.
    for (auto at = object.begin(); at != object.end(); ++at) {
        const QString option = QStringLiteral("--") + at.key();
        if (at.value().isBool()) {
            // A flag (write): true gives it, false leaves it out.
            if (at.value().toBool())
                words << option;
            continue;
        }
        QString text;
        if (at.value().isArray()) {
            QStringList fields;
            for (const QJsonValue& field : at.value().toArray())
                fields << wordOf(field, QStringLiteral("send: each of %1").arg(at.key()));
            // Six numbers 1 to 6 under "fields" end as the single word "--fields=1,2,3,4,5,6".
            text = fields.join(',');
        } else {
            text = wordOf(at.value(), QStringLiteral("send: %1").arg(at.key()));
        }
        // Name and value are kept in one word, so that a negative number such as "--arg=-5" does
        // not stand alone and look like an option.
        words << option + '=' + text;
    }
    return FrameOptions::compose(OptionValues::ofSendLine(words));
}

Request fromJson(const QByteArray& line, QString* kindName, QJsonValue* id) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // The parser counts the offset from 0, while the message counts characters from 1.
    if (error.error != QJsonParseError::NoError)
        throw Failure::usage(QStringLiteral("not a JSON object: %1 at character %2")
                                 .arg(error.errorString())
                                 .arg(error.offset + 1));
    if (!document.isObject())
        throw Failure::usage("not a JSON object");
    // The id is handed out before any key is checked, so that a refusal of this object can still
    // be answered under it. Without an "id" key it is undefined, which differs from a given null.
    const QJsonObject object = document.object();
    *id = object.value(QLatin1String("id"));
    Request request;
    request.id = *id;
    std::optional<Request::Kind> kind;
    // Goes through every key even once the request is found, so that a misspelt key or a second
    // request is refused instead of ignored: {"send": {}, "close": true} fails here.
    for (auto at = object.begin(); at != object.end(); ++at) {
        if (at.key() == "id" || at.key() == "within")
            continue;
        const std::optional<Request::Kind> named = kindOf(at.key().toStdString());
        if (!named)
            throw Failure::usage(QStringLiteral("unknown key '%1' (send, expect, sleep, baud, "
                                                "dtr, rts, break, close; id, within)")
                                     .arg(MessageText::quoted(at.key())));
        if (kind)
            throw Failure::usage(
                "one request a line: send, expect, sleep, baud, dtr, rts, break or close");
        kind = named;
    }
    if (!kind)
        throw Failure::usage(
            "no request in the object (send, expect, sleep, baud, dtr, rts, break or close)");
    request.kind = *kind;
    *kindName = Request::name(*kind);
    const QJsonValue value = object.value(*kindName);
    // Can be checked only now, because the loop passes over "within" before the kind is certain.
    if (object.contains(QLatin1String("within")) && *kind != Request::Kind::Expect)
        throw Failure::usage(QStringLiteral("within goes with expect, not %1").arg(*kindName));
    switch (*kind) {
    case Request::Kind::Send:
        request.frame = frameOf(value);
        return request;
    case Request::Kind::Expect: {
        // Written as the script line it stands for, so that expect has one reader.
        QStringList words;
        // {"expect": [1, 2], "within": 500} becomes the line "expect 1 2 within 500". A text is
        // put in as it stands, so it may hold several bytes separated by blanks.
        if (value.isArray()) {
            for (const QJsonValue& byte : value.toArray())
                words << wordOf(byte, QStringLiteral("expect: each byte"));
        } else if (value.isString()) {
            words << value.toString();
        } else {
            throw Failure::usage("expect takes a list of bytes");
        }
        // Catches the empty list, which would otherwise leave a line with nothing after the
        // keyword.
        if (words.isEmpty())
            throw Failure::usage("expect needs at least one byte");
        QString line = QStringLiteral("expect ") + words.join(' ');
        if (object.contains(QLatin1String("within")))
            line += QStringLiteral(" within %1")
                        .arg(millisecondsOf(object.value(QLatin1String("within")),
                                            QStringLiteral("within")));
        return fromScriptLine(request, line.toUtf8());
    }
    case Request::Kind::Sleep:
        request.milliseconds = millisecondsOf(value, QStringLiteral("sleep"));
        return request;
    case Request::Kind::Baud:
        request.rate = rateOf(wordOf(value, QStringLiteral("baud")));
        return request;
    case Request::Kind::Close:
        return request;
    case Request::Kind::Dtr:
    case Request::Kind::Rts:
        // A 0 or 1 is refused as well: toBool() gives false for anything that is not a bool, so a
        // 1 would quietly switch the line off.
        if (!value.isBool())
            throw Failure::usage(QStringLiteral("%1 takes true or false").arg(*kindName));
        request.on = value.toBool();
        return request;
    case Request::Kind::Break:
        request.milliseconds = millisecondsOf(value, QStringLiteral("break"));
        return request;
    }
    return request;
}

} // namespace

std::optional<Request> Request::parse(const QByteArray& line, QString* kind, QJsonValue* id) {
    // Both results are reset first, so that after a failure or a blank line the caller does not
    // read those of an earlier line. Neither pointer may be null.
    kind->clear();
    *id = QJsonValue(QJsonValue::Undefined);
    const std::string_view text = Words::trimmed(std::string_view(line.constData(), line.size()));
    // No request name starts with "{", so the first character is enough to decide. The line is
    // passed on untrimmed, and the position in a JSON error therefore counts leading blanks too.
    if (!text.empty() && text.front() == '{')
        return fromJson(line, kind, id);
    return fromText(line, kind);
}

QString Request::name(Kind kind) {
    // Kind must be one of the named values, as the index is not checked.
    return QLatin1String(Names[int(kind)]);
}
