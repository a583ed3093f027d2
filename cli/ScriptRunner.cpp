/*
 * Plays a script as a state machine on the event loop. next() runs sends back to back and returns
 * when a sleep, or an expect whose bytes have not all come, arms the single timer. Play goes on
 * from that timer or from received(), which queues incoming bytes and lets match() take them. m_at
 * moves on only when a step is over, and m_step holds that step's unpacked copy for match(),
 * fail() and the messages.
 */
#include "ScriptRunner.h"

#include "ByteList.h"
#include "Finish.h"
#include "MessageText.h"

#include "Exception.h"

#include <algorithm>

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
    , m_log(log) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_exchange, &Exchange::bytesReceived, this,
            [this](const std::vector<std::uint8_t>& bytes) {
                Finish::guarded([&] { received(bytes); });
            });
    // One timer serves both kinds of wait: with m_expecting set its end is a failed expect,
    // otherwise a sleep is over and the next step is due.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        Finish::guarded([this] {
            if (m_expecting) {
                fail(QStringLiteral("timed out after %1 ms").arg(m_step.milliseconds));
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
            m_expecting = true;
            m_matched = 0;
            // Bytes queued during earlier sends or sleeps may already satisfy the expect, so they
            // are tried before the timer starts.
            if (match())
                continue;
            // match() also returns false after calling fail(); the timer must not be armed for a
            // run that is ending.
            if (Finish::isFinishing())
                return;
            m_timer.start(m_step.milliseconds);
            return;
        }
    }
}

std::size_t ScriptRunner::holdLimit() {
    // With 10 bytes expected and 4 matched, the limit is 6 + 65536 = 65542.
    if (m_expecting)
        return m_step.bytes.size() - m_matched + HoldMargin;
    // The search result stays good until m_at passes it. When no expect follows, the size is 0 and
    // HoldMargin alone is the limit.
    if (!m_nextExpectKnown || m_nextExpectAt < m_at) {
        m_nextExpectKnown = true;
        m_nextExpectAt = m_script.nextExpect(m_at, &m_nextExpectSize);
    }
    return m_nextExpectSize + HoldMargin;
}

void ScriptRunner::received(const std::vector<std::uint8_t>& bytes) {
    const std::size_t limit = holdLimit();
    // The comparison comes first because the sizes are unsigned and the queue can exceed a limit
    // that shrank with a smaller next expect. With a limit of 65546 and 65540 waiting, 6 of 20 new
    // bytes are kept and 14 counted.
    const std::size_t room = m_letGo || m_waiting.size() >= limit ? 0 : limit - m_waiting.size();
    const std::size_t kept = std::min(room, bytes.size());
    m_waiting.insert(m_waiting.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(kept));
    if (kept < bytes.size()) {
        // Once a byte is let go the rest cannot follow what is kept: what an expect read past
        // here would not be what came.
        m_letGo = true;
        m_letGoCount += bytes.size() - kept;
    }
    if (!m_expecting)
        return;
    if (match()) {
        // Stopped before next(), which may arm the same timer for a later step.
        m_timer.stop();
        next();
    }
}

bool ScriptRunner::match() {
    const std::vector<std::uint8_t>& expected = m_step.bytes;
    while (m_matched < expected.size() && !m_waiting.empty()) {
        // The differing byte stays in the queue so that fail() can show it: for 01 02 03 expected
        // and 01 05 received, byte 2 differs and "came" lists 01 05.
        if (m_waiting.front() != expected[m_matched]) {
            fail(QStringLiteral("byte %1 differs").arg(MessageText::count(m_matched + 1)));
            return false;
        }
        m_waiting.pop_front();
        ++m_matched;
    }
    if (m_matched < expected.size()) {
        // Once bytes were let go, received() queues no more, so an empty queue can never complete
        // this expect and waiting out its time is pointless.
        if (m_letGo && m_waiting.empty())
            fail(QStringLiteral("%1 bytes that came after these were let go, since they came "
                                "while no expect was waiting for them; at most %2 more than the "
                                "next expect takes are held")
                     .arg(MessageText::count(m_letGoCount), MessageText::count(HoldMargin)));
        return false;
    }
    m_expecting = false;
    ++m_at;
    return true;
}

void ScriptRunner::fail(const QString& why) {
    // What came: the bytes matched so far and whatever followed them.
    std::vector<std::uint8_t> came(m_step.bytes.begin(),
                                   m_step.bytes.begin() + std::ptrdiff_t(m_matched));
    // Cut to the expectation's length: with 4 bytes expected, 1 matched and 10 waiting, 3 are
    // added.
    came.insert(came.end(), m_waiting.begin(),
                m_waiting.begin() +
                    std::ptrdiff_t(std::min(m_waiting.size(), m_step.bytes.size() - m_matched)));
    m_expecting = false;
    tellUnread();
    Finish::withError(ExitStatus::ExpectationFailed,
                      QStringLiteral("%1:%2: %3: expected %4, came %5 (%6)")
                          .arg(m_scriptName)
                          .arg(m_step.line)
                          .arg(m_portName, ByteList::shortText(m_step.bytes),
                               came.empty() ? QStringLiteral("nothing") : ByteList::shortText(came),
                               why));
}

void ScriptRunner::tellUnread() {
    const std::uint64_t unread = m_waiting.size() + m_letGoCount;
    if (unread == 0)
        return;
    m_log.note("unread", "unread",
               QStringLiteral("%1 received bytes no expect read").arg(MessageText::count(unread)));
}
