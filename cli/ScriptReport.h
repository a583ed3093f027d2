#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class LogWriter;

// What became of a script's expect lines, and of its sends that no expect checks, as the run
// played them: the summary that --keep-going prints at the end and the JUnit report that --junit
// writes for a CI job, one test case a line.
class ScriptReport {
public:
    enum class Result {
        Met,
        Missed,
        NotRun,    // an expect the run did not get to (it stopped at a miss, or ended)
        Unchecked, // a send whose reply no expect reads: no expect follows before the next send
    };
    struct Entry {
        int line = 0;
        Result result = Result::Met;
        QString text;  // what came (met), the miss ("expected ..., came ..."), or why not run
        qint64 ms = 0; // how long the expect waited
    };

    explicit ScriptReport(QString scriptName);
    void add(Entry entry) { m_entries.push_back(std::move(entry)); }
    std::size_t count(Result result) const;

    // One line for each entry in the order of the script's lines, then the totals: "3 met,
    // 2 missed, 1 send unchecked"; as JSON records with --json.
    void print(LogWriter& log, bool json) const;
    // The report as JUnit XML: one test suite for the script, one test case for each entry.
    QByteArray junit(qint64 runMs, const QString& portName) const;

private:
    std::vector<Entry> sorted() const;

    QString m_scriptName;
    std::vector<Entry> m_entries;
    QString m_started; // ISO 8601, for the suite's timestamp
};
