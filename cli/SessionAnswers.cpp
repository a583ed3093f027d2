#include "SessionAnswers.h"

#include "ByteList.h"
#include "ExitStatus.h"

#include "LogTime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonArray numbers(const std::uint8_t* bytes, std::size_t size) {
    QJsonArray array;
    for (std::size_t i = 0; i < size; ++i)
        array.append(int(bytes[i]));
    return array;
}

QJsonArray numbers(const std::vector<std::uint8_t>& bytes) {
    return numbers(bytes.data(), bytes.size());
}

QJsonObject answer(const QString& kind, const QJsonValue& id) {
    QJsonObject object;
    if (!kind.isEmpty())
        object.insert(QLatin1String("answer"), kind);
    if (!id.isUndefined())
        object.insert(QLatin1String("id"), id);
    object.insert(QLatin1String("time"), QString::fromStdString(LogTime::iso(LogTime::now())));
    return object;
}

} // namespace

SessionAnswers::SessionAnswers(bool json, LogWriter& log, LogWriter& jsonOut)
    : m_json(json)
    , m_log(log)
    , m_jsonOut(jsonOut) {}

void SessionAnswers::sent(const QJsonValue& id, const FrameTexts& frame) {
    // In text the log's own "MSG Sent: " line is the answer.
    if (!m_json)
        return;
    QJsonObject object = answer(QStringLiteral("send"), id);
    const CommandFrame bytes = frame.bytes();
    object.insert(QLatin1String("sent"), numbers(bytes.bytes.data(), bytes.bytes.size()));
    QJsonArray fields;
    for (const std::string& text : frame.fields)
        fields.append(QString::fromStdString(text));
    object.insert(QLatin1String("fields"), fields);
    m_jsonOut.line(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void SessionAnswers::expected(const QJsonValue& id, bool met, const BytePattern& expected,
                              const std::vector<std::uint8_t>& came, const QString& why, qint64 ms,
                              const QString& missText) {
    if (!m_json) {
        m_log.line((met ? QStringLiteral("met: %1 (%2 ms)").arg(ByteList::shortText(came)).arg(ms)
                        : QStringLiteral("missed: %1").arg(missText))
                       .toUtf8());
        return;
    }
    QJsonObject object = answer(QStringLiteral("expect"), id);
    object.insert(QLatin1String("met"), met);
    QJsonArray wanted;
    for (std::size_t i = 0; i < expected.size(); ++i)
        wanted.append(expected.isAny(i) ? QJsonValue(QStringLiteral("*"))
                                        : QJsonValue(int(expected.bytes()[i])));
    object.insert(QLatin1String("expected"), wanted);
    if (expected.frame())
        object.insert(QLatin1String("frame"), true);
    object.insert(QLatin1String("came"), numbers(came));
    object.insert(QLatin1String("ms"), ms);
    if (!met)
        object.insert(QLatin1String("why"), why);
    m_jsonOut.line(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void SessionAnswers::slept(const QJsonValue& id, int ms) {
    if (!m_json) {
        m_log.line(QStringLiteral("slept %1 ms").arg(ms).toUtf8());
        return;
    }
    QJsonObject object = answer(QStringLiteral("sleep"), id);
    object.insert(QLatin1String("ms"), ms);
    m_jsonOut.line(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void SessionAnswers::rate(const QJsonValue& id, qint32 rate) {
    if (!m_json) {
        m_log.line(QStringLiteral("rate: %1").arg(rate).toUtf8());
        return;
    }
    QJsonObject object = answer(QStringLiteral("baud"), id);
    object.insert(QLatin1String("rate"), rate);
    m_jsonOut.line(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void SessionAnswers::line(const QJsonValue& id, const QString& kind, bool on, bool set,
                          const QString& why) {
    if (!m_json) {
        const QString what = kind == QLatin1String("break")
                                 ? kind
                                 : QStringLiteral("%1 %2").arg(kind, on ? "on" : "off");
        m_log.line((set ? what : QStringLiteral("%1: not set, %2").arg(what, why)).toUtf8());
        return;
    }
    QJsonObject object = answer(kind, id);
    if (kind != QLatin1String("break"))
        object.insert(QLatin1String("on"), on);
    object.insert(QLatin1String("set"), set);
    if (!set)
        object.insert(QLatin1String("why"), why);
    m_jsonOut.line(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void SessionAnswers::closed(const QJsonValue& id) {
    if (!m_json) {
        m_log.line(QByteArrayLiteral("closed"));
        return;
    }
    m_jsonOut.line(
        QJsonDocument(answer(QStringLiteral("close"), id)).toJson(QJsonDocument::Compact));
}

void SessionAnswers::failed(const QString& kind, const QJsonValue& id, int status,
                            const QString& message) {
    if (!m_json) {
        m_log.line(QStringLiteral("error (%1, %2): %3")
                       .arg(statusKind(status))
                       .arg(status)
                       .arg(message)
                       .toUtf8());
        return;
    }
    QJsonObject object = answer(kind, id);
    object.insert(QLatin1String("error"), message);
    object.insert(QLatin1String("kind"), statusKind(status));
    object.insert(QLatin1String("status"), status);
    m_jsonOut.line(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString SessionAnswers::statusKind(int status) {
    switch (status) {
    case ExitStatus::ExpectationFailed:
        return QStringLiteral("expectation");
    case ExitStatus::PortError:
        return QStringLiteral("port");
    case ExitStatus::Usage:
        return QStringLiteral("usage");
    case ExitStatus::OutputFailed:
        return QStringLiteral("output");
    case ExitStatus::OutOfMemory:
        return QStringLiteral("memory");
    default:
        return QStringLiteral("signal");
    }
}
