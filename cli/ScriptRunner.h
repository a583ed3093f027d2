#pragma once

#include "Exchange.h"
#include "Expectation.h"
#include "LogWriter.h"
#include "Script.h"
#include "ScriptReport.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <vector>

// Plays a script's steps on an open port, one after the other, from the event loop. Received
// bytes wait in an Expectation until an expect line takes them (held up to what the next expect
// takes plus Expectation::HoldMargin). Ends the run (Finish) when the last step is done or one
// fails; with keepGoing a miss is told and the script goes on, and the run ends with
// ExpectationFailed after the last step when any missed. At the end the run prints how many
// received bytes no expect read.
class ScriptRunner : public QObject {
    Q_OBJECT
public:
    // `portName` names the port in messages, as "NAME:LINE: PORT: what went wrong". With a
    // `report`, what became of each expect and each send no expect checks goes into it.
    ScriptRunner(QString scriptName, QString portName, Script script, Exchange& exchange,
                 LogWriter& log, QObject* parent = nullptr);
    void setKeepGoing(bool keepGoing) { m_keepGoing = keepGoing; }
    void setReport(ScriptReport* report) { m_report = report; }
    void start();
    // Once the run has ended, however: the steps it did not get to go into the report.
    void endReport();

private:
    void next();
    void received(const std::vector<std::uint8_t>& bytes);
    // The expect step's outcome: true when it met and the script goes on.
    bool settled(Expectation::State state);
    void fail();
    // "NAME:LINE: PORT: expected ..., came ... (why)".
    QString missLine() const;
    // A send played: the one before it, if no expect followed it, is unchecked.
    void sendPlayed(int line);
    void report(ScriptReport::Result result, int line, QString text, qint64 ms = 0);
    // A line control step (baud, dtr, rts, break): true when it is done and the script goes on
    // at once, false when it ends later (a rate change, a break's time).
    bool control();
    // Said once a run: the line has no such control, and the script goes on without it.
    void noControl(const QString& what);
    // The run's end: the count of bytes no expect read, when there are any.
    void tellUnread();
    // How many bytes the next expect line takes, while none is open.
    std::size_t nextExpectSize();

    QString m_scriptName;
    QString m_portName;
    Script m_script;
    Exchange& m_exchange;
    LogWriter& m_log;
    std::size_t m_at = 0;
    ScriptStep m_step; // step m_at, unpacked
    bool m_nextExpectKnown = false;
    std::size_t m_nextExpectAt = 0; // the first expect at m_at or after it
    std::size_t m_nextExpectSize = 0;
    Expectation m_expectation;
    QTimer m_timer; // the expectation's time, or a sleep
    bool m_keepGoing = false;
    bool m_missed = false; // an expect missed, and the script went on
    ScriptReport* m_report = nullptr;
    int m_sendNotChecked = 0;       // the line of the last send while no expect followed it
    std::size_t m_reportedUpTo = 0; // steps before it are in the report, or need not be
    QElapsedTimer m_expectClock;    // since the open expect began
    std::int32_t m_rateWanted = 0;  // a baud step waits for its change to end
    bool m_breakHeld = false;       // a break step holds the line in the break condition
    bool m_toldNoControl = false;
};
