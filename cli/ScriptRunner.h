#pragma once

#include "Exchange.h"
#include "LogWriter.h"
#include "Script.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <vector>

// Plays a script's steps on an open port, one after the other, from the event loop. Received
// bytes queue up until an expect line takes them: they must be the expected ones, in order,
// however the line groups them. Ends the run (Finish) when the last step is done or one fails.
//
// The queue holds at most what the next expect takes plus HoldMargin: a device that streams
// while the script sleeps costs no more memory than that. Bytes beyond it are let go and
// counted; an expect that would need them fails, since what it reads would no longer be what
// came. At the end the run prints how many received bytes no expect read.
class ScriptRunner : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t HoldMargin = 64 * 1024;

    // `portName` names the port in messages, as "NAME:LINE: PORT: what went wrong".
    ScriptRunner(QString scriptName, QString portName, Script script, Exchange& exchange,
                 LogWriter& log, QObject* parent = nullptr);
    void start();

private:
    void next();
    void received(const std::vector<std::uint8_t>& bytes);
    // Takes what waits against the open expectation; true when the step is over.
    bool match();
    void fail(const QString& why);
    // The run's end: the count of bytes no expect read, when there are any.
    void tellUnread();
    std::size_t holdLimit();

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
    bool m_expecting = false;
    std::size_t m_matched = 0;          // bytes of the expectation seen so far
    std::deque<std::uint8_t> m_waiting; // received, not yet taken by an expect line
    bool m_letGo = false;               // bytes after m_waiting were let go
    std::uint64_t m_letGoCount = 0;
    QTimer m_timer; // the expectation's time, or a sleep
};
