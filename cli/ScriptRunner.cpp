#include "ScriptRunner.h"

#include "ByteList.h"
#include "Finish.h"

namespace {

constexpr int DrainTimeoutMs = 2000;

} // namespace

ScriptRunner::ScriptRunner(QString scriptName, std::vector<ScriptStep> steps, Exchange& exchange,
                           QObject* parent)
    : QObject(parent)
    , m_scriptName(std::move(scriptName))
    , m_steps(std::move(steps))
    , m_exchange(exchange) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_exchange, &Exchange::bytesReceived, this,
            [this](const std::vector<std::uint8_t>& bytes) {
                Finish::guarded([&] { received(bytes); });
            });
    connect(&m_timer, &QTimer::timeout, this, [this] {
        Finish::guarded([this] {
            if (m_expecting) {
                fail(QStringLiteral("timed out after %1 ms").arg(m_steps[m_at].milliseconds));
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
        if (m_at >= m_steps.size()) {
            // The last frames must leave before the close discards them.
            m_exchange.drain(DrainTimeoutMs);
            Finish::with(ExitStatus::Success);
            return;
        }
        const ScriptStep& step = m_steps[m_at];
        switch (step.kind) {
        case ScriptStep::Kind::Send:
            m_exchange.send(step.frame);
            ++m_at;
            continue;
        case ScriptStep::Kind::Sleep:
            m_timer.start(step.milliseconds);
            return;
        case ScriptStep::Kind::Expect:
            m_expecting = true;
            m_matched = 0;
            if (match())
                continue;
            if (Finish::isFinishing())
                return;
            m_timer.start(step.milliseconds);
            return;
        }
    }
}

void ScriptRunner::received(const std::vector<std::uint8_t>& bytes) {
    m_waiting.insert(m_waiting.end(), bytes.begin(), bytes.end());
    if (!m_expecting)
        return;
    if (match()) {
        m_timer.stop();
        next();
    }
}

bool ScriptRunner::match() {
    const std::vector<std::uint8_t>& expected = m_steps[m_at].bytes;
    while (m_matched < expected.size() && !m_waiting.empty()) {
        if (m_waiting.front() != expected[m_matched]) {
            fail(QStringLiteral("byte %1 differs").arg(m_matched + 1));
            return false;
        }
        m_waiting.pop_front();
        ++m_matched;
    }
    if (m_matched < expected.size())
        return false;
    m_expecting = false;
    ++m_at;
    return true;
}

void ScriptRunner::fail(const QString& why) {
    const ScriptStep& step = m_steps[m_at];
    // What came: the bytes matched so far and whatever followed them.
    std::vector<std::uint8_t> came(step.bytes.begin(),
                                   step.bytes.begin() + std::ptrdiff_t(m_matched));
    came.insert(came.end(), m_waiting.begin(), m_waiting.end());
    m_expecting = false;
    Finish::withError(ExitStatus::ExpectationFailed,
                      QStringLiteral("%1:%2: expected %3, came %4 (%5)")
                          .arg(m_scriptName)
                          .arg(step.line)
                          .arg(ByteList::text(step.bytes),
                               came.empty() ? QStringLiteral("nothing") : ByteList::text(came),
                               why));
}
