#include "ScriptRunner.h"

#include "ByteList.h"
#include "Failure.h"
#include "Finish.h"
#include "MessageText.h"

#include "Exception.h"

namespace {

constexpr int DrainTimeoutMs = 2000;

} // namespace

ScriptRunner::ScriptRunner(QString scriptName, QString portName, Script script, Exchange& exchange,
                           LogWriter& log, QObject* parent)
    : QObject(parent)
    , m_scriptName(std::move(scriptName))
    , m_portName(std::move(portName))
    , m_script(std::move(script))
    , m_exchange(exchange)
    , m_log(log)
    , m_expectation([this] { return nextExpectSize(); }) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_exchange, &Exchange::bytesReceived, this,
            [this](const std::vector<std::uint8_t>& bytes) {
                Finish::guarded([&] { received(bytes); });
            });
    TSerialPort& port = m_exchange.port();
    connect(&port, &TSerialPort::RateApplied, this, [this](qint32 rate) {
        Finish::guarded([this, rate] {
            if (m_rateWanted == 0 || rate != m_rateWanted)
                return;
            m_rateWanted = 0;
            ++m_at;
            next();
        });
    });
    connect(&port, &TSerialPort::RateRefused, this, [this](const QString& message) {
        Finish::withError(
            ExitStatus::PortError,
            QStringLiteral("%1:%2: %3").arg(m_scriptName).arg(m_step.line).arg(message));
    });
    connect(&m_timer, &QTimer::timeout, this, [this] {
        Finish::guarded([this] {
            if (m_breakHeld) {
                m_breakHeld = false;
                m_exchange.port().setBreak(false);
            }
            if (m_expectation.isWaiting()) {
                if (settled(m_expectation.timedOut(m_step.milliseconds)))
                    next();
                return;
            }
            ++m_at;
            next();
        });
    });
}

void ScriptRunner::start() {
    Finish::guarded([this] { next(); });
}

void ScriptRunner::next() {
    // A loop, not recursion: a script of a thousand sends must not deepen the stack.
    while (!Finish::isFinishing()) {
        if (m_at >= m_script.size()) {
            sendPlayed(0);
            m_reportedUpTo = m_at;
            // The last frames must leave before the close discards them.
            m_exchange.drain(DrainTimeoutMs);
            tellUnread();
            Finish::with(m_missed ? ExitStatus::ExpectationFailed : ExitStatus::Success);
            return;
        }
        m_step = m_script.step(m_at);
        switch (m_step.kind) {
        case ScriptStep::Kind::Send:
            sendPlayed(m_step.line);
            try {
                m_exchange.send(m_step.frame);
            } catch (const Exception& error) {
                throw Failure::port(QStringLiteral("%1:%2: %3: %4")
                                        .arg(m_scriptName)
                                        .arg(m_step.line)
                                        .arg(m_portName, QString::fromStdString(error.what())));
            }
            ++m_at;
            continue;
        case ScriptStep::Kind::Sleep:
            m_timer.start(m_step.milliseconds);
            return;
        case ScriptStep::Kind::Baud:
        case ScriptStep::Kind::Dtr:
        case ScriptStep::Kind::Rts:
        case ScriptStep::Kind::Break:
            if (!control())
                return;
            ++m_at;
            continue;
        case ScriptStep::Kind::Expect:
            m_sendNotChecked = 0;
            m_expectClock.start();
            if (settled(m_expectation.expect(std::move(m_step.expected))))
                continue;
            if (Finish::isFinishing())
                return;
            m_timer.start(m_step.milliseconds);
            return;
        }
    }
}

std::size_t ScriptRunner::nextExpectSize() {
    if (!m_nextExpectKnown || m_nextExpectAt < m_at) {
        m_nextExpectKnown = true;
        m_nextExpectAt = m_script.nextExpect(m_at, &m_nextExpectSize);
    }
    return m_nextExpectSize;
}

void ScriptRunner::received(const std::vector<std::uint8_t>& bytes) {
    const Expectation::State state = m_expectation.received(bytes);
    if (state == Expectation::State::Idle || state == Expectation::State::Waiting)
        return;
    if (settled(state)) {
        m_timer.stop();
        next();
    }
}

bool ScriptRunner::settled(Expectation::State state) {
    switch (state) {
    case Expectation::State::Met:
        // The bytes as text only for a report: a rig's loop meets thousands of expects.
        if (m_report)
            report(ScriptReport::Result::Met, m_step.line,
                   ByteList::shortText(m_expectation.came()), m_expectClock.elapsed());
        ++m_at;
        m_reportedUpTo = m_at;
        return true;
    case Expectation::State::Missed:
        report(ScriptReport::Result::Missed, m_step.line, m_expectation.missText(),
               m_expectClock.elapsed());
        m_reportedUpTo = m_at + 1;
        if (!m_keepGoing) {
            fail();
            return false;
        }
        // Told now, counted at the end; the bytes told as having come are taken, so that the
        // next expect reads what follows them.
        Finish::printError(missLine());
        m_expectation.takeWhatCame();
        m_missed = true;
        ++m_at;
        return true;
    case Expectation::State::Idle:
    case Expectation::State::Waiting:
        break;
    }
    return false;
}

QString ScriptRunner::missLine() const {
    return QStringLiteral("%1:%2: %3: %4")
        .arg(m_scriptName)
        .arg(m_step.line)
        .arg(m_portName, m_expectation.missText());
}

void ScriptRunner::fail() {
    tellUnread();
    Finish::withError(ExitStatus::ExpectationFailed, missLine());
}

bool ScriptRunner::control() {
    TSerialPort& port = m_exchange.port();
    switch (m_step.kind) {
    case ScriptStep::Kind::Baud: {
        // As the window's "Open Port" on an open port: the rate stored already changes nothing.
        const bool stored = m_step.rate == port.Baud();
        port.setBaud(m_step.rate);
        if (stored || m_step.rate == 0 || port.LineRate() == m_step.rate)
            return true;
        // The queued frames leave at the old rate, then the line pauses and takes the new one;
        // the next step follows once it has (RateApplied), a refusal ends the run.
        m_rateWanted = m_step.rate;
        return false;
    }
    case ScriptStep::Kind::Dtr:
        if (!port.setDtr(m_step.on))
            noControl(QStringLiteral("DTR"));
        return true;
    case ScriptStep::Kind::Rts:
        if (!port.setRts(m_step.on))
            noControl(QStringLiteral("RTS"));
        return true;
    case ScriptStep::Kind::Break:
        if (!port.setBreak(true)) {
            noControl(QStringLiteral("break"));
            return true;
        }
        m_breakHeld = true;
        m_timer.start(m_step.milliseconds);
        return false;
    default:
        return true;
    }
}

void ScriptRunner::noControl(const QString& what) {
    if (m_toldNoControl)
        return;
    m_toldNoControl = true;
    Finish::printError(QStringLiteral("%1:%2: %3 has no %4 to set (a pseudo-terminal has no modem "
                                      "lines, raw TCP no controls); going on without it")
                           .arg(m_scriptName)
                           .arg(m_step.line)
                           .arg(m_portName, what));
}

void ScriptRunner::sendPlayed(int line) {
    if (m_sendNotChecked != 0)
        report(ScriptReport::Result::Unchecked, m_sendNotChecked,
               QStringLiteral("no expect reads the reply to this send"));
    m_sendNotChecked = line;
}

void ScriptRunner::report(ScriptReport::Result result, int line, QString text, qint64 ms) {
    if (m_report)
        m_report->add({line, result, std::move(text), ms});
}

void ScriptRunner::endReport() {
    if (!m_report)
        return;
    sendPlayed(0);
    for (std::size_t at = m_reportedUpTo; at < m_script.size(); ++at) {
        if (m_script.kind(at) != ScriptStep::Kind::Expect)
            continue;
        const bool waited = at == m_at && m_expectation.isWaiting();
        report(ScriptReport::Result::NotRun, m_script.line(at),
               waited ? QStringLiteral("the run ended while this expect waited")
                      : QStringLiteral("the run ended before this expect"),
               waited ? m_expectClock.elapsed() : 0);
    }
    m_reportedUpTo = m_script.size();
}

void ScriptRunner::tellUnread() {
    const std::uint64_t unread = m_expectation.unread();
    if (unread == 0)
        return;
    m_log.note("unread", "unread",
               QStringLiteral("%1 received bytes no expect read").arg(MessageText::count(unread)));
}
