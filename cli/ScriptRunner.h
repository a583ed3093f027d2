#pragma once

#include "Exchange.h"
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
class ScriptRunner : public QObject {
    Q_OBJECT
public:
    ScriptRunner(QString scriptName, std::vector<ScriptStep> steps, Exchange& exchange,
                 QObject* parent = nullptr);
    void start();

private:
    void next();
    void received(const std::vector<std::uint8_t>& bytes);
    // Takes what waits against the open expectation; true when the step is over.
    bool match();
    void fail(const QString& why);

    QString m_scriptName;
    std::vector<ScriptStep> m_steps;
    Exchange& m_exchange;
    std::size_t m_at = 0;
    bool m_expecting = false;
    std::size_t m_matched = 0;          // bytes of the expectation seen so far
    std::deque<std::uint8_t> m_waiting; // received, not yet taken by an expect line
    QTimer m_timer;                     // the expectation's time, or a sleep
    bool m_running = false;
};
