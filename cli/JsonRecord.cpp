/*
 * Builds each record as a JSON object stamped with its time and returns it in compact form without
 * a line feed, so the caller ends the line.
 */
#include "JsonRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace JsonRecord {

namespace {

QJsonArray byteArray(const std::vector<std::uint8_t>& bytes) {
    QJsonArray array;
    for (const std::uint8_t byte : bytes)
        array.append(int(byte));
    return array;
}

QByteArray compact(const QJsonObject& object) {
    // Compact form puts no line breaks between the parts, and those inside strings are escaped, so
    // a record stays on one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QString timeText(const QDateTime& time) {
    // Converting to UTC first makes the text end in Z: 14:00 at two hours ahead of UTC is written
    // as 12:00:00.000Z.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QByteArray sent(const QDateTime& time, const std::vector<std::uint8_t>& bytes,
                const std::array<std::string, 6>* fields) {
    // QJsonObject sorts its keys, so the record prints "bytes" first and "time" last, whatever the
    // order here.
    QJsonObject object{
        {"time", timeText(time)}, {"direction", "sent"}, {"bytes", byteArray(bytes)}};
    if (fields) {
        QJsonArray texts;
        for (const std::string& text : *fields)
            texts.append(QString::fromStdString(text));
        object.insert("fields", texts);
    }
    return compact(object);
}

QByteArray received(const QDateTime& time, const std::vector<std::uint8_t>& bytes) {
    return compact(QJsonObject{
        {"time", timeText(time)}, {"direction", "received"}, {"bytes", byteArray(bytes)}});
}

QByteArray note(const QDateTime& time, const QString& key, const QString& value) {
    return compact(QJsonObject{{"time", timeText(time)}, {key, value}});
}

} // namespace JsonRecord
