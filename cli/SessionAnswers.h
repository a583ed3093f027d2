#pragma once

#include "BytePattern.h"
#include "FrameTexts.h"
#include "LogWriter.h"

#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <vector>

// The answers of a session, one for each request, as it is done: a line for a person (the
// window's "MSG Sent: " line for a send, "met: ..." or "missed: ..." for an expect), or, with
// --json, one JSON object a line for a program, keys in alphabetical order:
//   "answer"  the request's name (send, expect, sleep, baud, close), when it could be read
//   "id"      the request's own id, when it gave one
//   "time"    when the answer was made (ISO 8601, ms, UTC)
//   send:     "sent" (the six bytes), "fields" (their texts)
//   expect:   "met" (true or false), "expected" (its bytes, "*" for any; "frame": true when a
//             frame with a good checksum was asked for), "came" (the bytes that came in their
//             place, as many as were expected at most), "ms" (from the request to its outcome), and
//             for a miss "why"
//   sleep:    "ms"; baud: "rate" (the line's rate now); dtr, rts: "on"; dtr, rts, break:
//             "set" (false with "why" when the line has no such control)
//   a request that failed: "error" (the message), "kind" (usage, port, output, memory) and
//             "status" (the exit status that kind has on a run)
class SessionAnswers {
public:
    // Text answers go through `log` (so that a log file has them with their times); JSON
    // answers through `json`, which writes standard output only.
    SessionAnswers(bool json, LogWriter& log, LogWriter& jsonOut);

    bool json() const { return m_json; }

    void sent(const QJsonValue& id, const FrameTexts& frame);
    void expected(const QJsonValue& id, bool met, const BytePattern& expected,
                  const std::vector<std::uint8_t>& came, const QString& why, qint64 ms,
                  const QString& missText);
    void slept(const QJsonValue& id, int ms);
    void rate(const QJsonValue& id, qint32 rate);
    // dtr, rts ("on"), break: "set" false with "why" when the line has no such control.
    void line(const QJsonValue& id, const QString& kind, bool on, bool set, const QString& why);
    void closed(const QJsonValue& id);
    // `kind` empty: the line could not be read as any request.
    void failed(const QString& kind, const QJsonValue& id, int status, const QString& message);

    // The name of an exit status's kind, as the answers give it.
    static QString statusKind(int status);

private:
    bool m_json;
    LogWriter& m_log;
    LogWriter& m_jsonOut;
};
