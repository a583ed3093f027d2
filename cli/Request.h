#pragma once

#include "BytePattern.h"
#include "FrameTexts.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One request of a session, read from one line of standard input: either a line as a run script
// writes it ("send --inst 22 --write --arg 1000", "expect 128 10 1 0 0 139 within 500",
// "sleep 200", "baud 115200", "dtr off", "rts on", "break 250", "close") or one JSON object
// ({"send": {"inst": 22, "write": true, "arg": 1000}}, {"expect": [128, 10, 1, 0, 0, 139],
// "within": 500}, {"sleep": 200},
// {"baud": 115200}, {"dtr": false}, {"rts": true}, {"break": 250}, {"close": true}, each with an
// optional "id" that its answer carries back).
struct Request {
    enum class Kind { Send, Expect, Sleep, Baud, Close, Dtr, Rts, Break };

    Kind kind = Kind::Close;
    FrameTexts frame;      // Send
    BytePattern expected;  // Expect
    int milliseconds = 0;  // Expect: the time allowed; Sleep: the pause; Break: its time
    bool on = false;       // Dtr, Rts
    std::int32_t rate = 0; // Baud: 0 keeps the device's rate
    QJsonValue id{QJsonValue::Undefined}; // what the request named itself, for its answer

    // Nothing for a blank line or a "#" comment (no answer is due). Throws Failure::usage with
    // what is wrong, the request's kind and id kept in `kind` and `id` as far as they were read.
    static std::optional<Request> parse(const QByteArray& line, QString* kind, QJsonValue* id);

    // "send", "expect", ...: the word the request is made of, also its answer's name.
    static QString name(Kind kind);
};
