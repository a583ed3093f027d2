#include "ScriptReport.h"

#include "LogWriter.h"
#include "MessageText.h"

#include "LogTime.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

QString resultName(ScriptReport::Result result) {
    switch (result) {
    case ScriptReport::Result::Met:
        return QStringLiteral("met");
    case ScriptReport::Result::Missed:
        return QStringLiteral("missed");
    case ScriptReport::Result::NotRun:
        return QStringLiteral("not run");
    case ScriptReport::Result::Unchecked:
        break;
    }
    return QStringLiteral("unchecked");
}

QString seconds(qint64 ms) {
    return QString::number(double(ms) / 1000.0, 'f', 3);
}

} // namespace

ScriptReport::ScriptReport(QString scriptName)
    : m_scriptName(MessageText::quoted(scriptName, 4096))
    , m_started(QString::fromStdString(LogTime::iso(LogTime::now()))) {}

std::size_t ScriptReport::count(Result result) const {
    return std::size_t(std::count_if(m_entries.begin(), m_entries.end(),
                                     [result](const Entry& e) { return e.result == result; }));
}

std::vector<ScriptReport::Entry> ScriptReport::sorted() const {
    std::vector<Entry> entries = m_entries;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.line < b.line; });
    return entries;
}

void ScriptReport::print(LogWriter& log, bool json) const {
    const QString time = QString::fromStdString(LogTime::iso(LogTime::now()));
    for (const Entry& entry : sorted()) {
        if (json) {
            log.line(QJsonDocument(QJsonObject{{"time", time},
                                               {"script", m_scriptName},
                                               {"line", entry.line},
                                               {"result", resultName(entry.result)},
                                               {"text", entry.text}})
                         .toJson(QJsonDocument::Compact));
            continue;
        }
        log.line(QStringLiteral("%1:%2: %3: %4")
                     .arg(m_scriptName)
                     .arg(entry.line)
                     .arg(resultName(entry.result), entry.text)
                     .toUtf8());
    }
    const std::size_t met = count(Result::Met);
    const std::size_t missed = count(Result::Missed);
    const std::size_t notRun = count(Result::NotRun);
    const std::size_t unchecked = count(Result::Unchecked);
    QString totals = QStringLiteral("%1 met, %2 missed").arg(met).arg(missed);
    if (notRun > 0)
        totals += QStringLiteral(", %1 not run").arg(notRun);
    totals += QStringLiteral(", %1 unchecked send%2").arg(unchecked).arg(unchecked == 1 ? "" : "s");
    if (json)
        log.line(QJsonDocument(QJsonObject{{"time", time},
                                           {"script", m_scriptName},
                                           {"summary", totals},
                                           {"met", qint64(met)},
                                           {"missed", qint64(missed)},
                                           {"not run", qint64(notRun)},
                                           {"unchecked", qint64(unchecked)}})
                     .toJson(QJsonDocument::Compact));
    else
        log.line(QStringLiteral("summary: %1").arg(totals).toUtf8());
}

QByteArray ScriptReport::junit(qint64 runMs, const QString& portName) const {
    const std::vector<Entry> entries = sorted();
    const QString tests = QString::number(entries.size());
    const QString failures = QString::number(count(Result::Missed));
    const QString skipped = QString::number(count(Result::NotRun) + count(Result::Unchecked));
    QByteArray text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("testsuites");
    xml.writeAttribute("name", "zeltorctl run");
    xml.writeAttribute("tests", tests);
    xml.writeAttribute("failures", failures);
    xml.writeAttribute("errors", "0");
    xml.writeAttribute("skipped", skipped);
    xml.writeAttribute("time", seconds(runMs));
    xml.writeStartElement("testsuite");
    xml.writeAttribute("name", m_scriptName);
    xml.writeAttribute("tests", tests);
    xml.writeAttribute("failures", failures);
    xml.writeAttribute("errors", "0");
    xml.writeAttribute("skipped", skipped);
    xml.writeAttribute("time", seconds(runMs));
    xml.writeAttribute("timestamp", m_started);
    xml.writeStartElement("properties");
    xml.writeStartElement("property");
    xml.writeAttribute("name", "port");
    xml.writeAttribute("value", MessageText::quoted(portName, 4096));
    xml.writeEndElement();
    xml.writeEndElement();
    for (const Entry& entry : entries) {
        xml.writeStartElement("testcase");
        xml.writeAttribute("classname", m_scriptName);
        xml.writeAttribute("name", QStringLiteral("line %1: %2")
                                       .arg(entry.line)
                                       .arg(entry.result == Result::Unchecked ? "send" : "expect"));
        xml.writeAttribute("time", seconds(entry.ms));
        switch (entry.result) {
        case Result::Met:
            xml.writeTextElement("system-out", QStringLiteral("came %1").arg(entry.text));
            break;
        case Result::Missed:
            xml.writeStartElement("failure");
            xml.writeAttribute("type", "missed");
            xml.writeAttribute("message", entry.text);
            xml.writeEndElement();
            break;
        case Result::NotRun:
        case Result::Unchecked:
            xml.writeStartElement("skipped");
            xml.writeAttribute("message", entry.text);
            xml.writeEndElement();
            break;
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return text;
}
