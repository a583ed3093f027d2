#include "ScriptRunner.h"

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
    connect(&m_timer, &QTimer::timeout, this, [this] {
        Finish::guarded([this] {
            if (m_expectation.isWaiting()) {
                settled(m_expectation.timedOut(m_step.milliseconds));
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
            // The last frames must leave before the close discards them.
            m_exchange.drain(DrainTimeoutMs);
            tellUnread();
            Finish::with(ExitStatus::Success);
            return;
        }
        m_step = m_script.step(m_at);
        switch (m_step.kind) {
        case ScriptStep::Kind::Send:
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
        case ScriptStep::Kind::Expect:
            if (settled(m_expectation.expect(std::move(m_step.bytes))))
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
        ++m_at;
        return true;
    case Expectation::State::Missed:
        fail();
        return false;
    case Expectation::State::Idle:
    case Expectation::State::Waiting:
        break;
    }
    return false;
}

void ScriptRunner::fail() {
    tellUnread();
    Finish::withError(ExitStatus::ExpectationFailed,
                      QStringLiteral("%1:%2: %3: %4")
                          .arg(m_scriptName)
                          .arg(m_step.line)
                          .arg(m_portName, m_expectation.missText()));
}

void ScriptRunner::tellUnread() {
    const std::uint64_t unread = m_expectation.unread();
    if (unread == 0)
        return;
    m_log.note("unread", "unread",
               QStringLiteral("%1 received bytes no expect read").arg(MessageText::count(unread)));
}
