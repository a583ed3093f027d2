#include "RateChange.h"

#include "LineFacts.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// How often a drain looks whether the output has left: a character time, within these bounds.
// The host tells how much is queued but not when it has gone.
constexpr qint64 ShortestDrainPollMs = 1;
constexpr qint64 LongestDrainPollMs = 20;

} // namespace

RateChange::RateChange(RateLine& line, QObject* parent)
    : QObject(parent)
    , m_line(line)
    , m_timer(new QTimer(this)) {
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] { stepDue(); });
}

void RateChange::request(std::int32_t rate) {
    m_wanted = rate;
    if (rate > 0 && !inFlight())
        begin(rate);
    // Otherwise only noted: the change in flight takes it up when it ends.
}

void RateChange::send(char byte) {
    if (inFlight())
        m_heldBack.append(byte); // behind the output that must leave at the old rate
    else
        m_line.send(&byte, 1);
}

void RateChange::cancel() {
    m_timer->stop();
    m_step = Step::None;
    m_wanted = 0;
    m_heldBack.clear();
}

void RateChange::begin(std::int32_t rate) {
    const std::optional<qint32> current = m_line.currentRate();
    if (current == rate)
        return; // the device runs at it already: no pause, the modem lines stay as they are
    m_oldRate = std::max<qint32>(current.value_or(1), 1);
    m_newRate = rate;
    const qint64 needMs = LineFacts::characterTimeMs(m_line.outputPending(), m_oldRate);
    m_drainDeadline.setRemainingTime(needMs + needMs * DrainMarginPercent / 100 + DrainMarginMs);
    m_step = Step::Draining;
    m_timer->setSingleShot(false);
    m_timer->start(int(std::clamp(LineFacts::characterTimeMs(1, m_oldRate), ShortestDrainPollMs,
                                  LongestDrainPollMs)));
    stepDue(); // nothing queued: straight on to the pause
}

void RateChange::stepDue() {
    if (m_step == Step::Draining) {
        if (m_line.outputPending() > 0 && !m_drainDeadline.hasExpired())
            return;
        m_step = Step::Pausing;
        m_timer->setSingleShot(true);
        m_timer->start(int(std::min(LineFacts::characterTimeMs(CharactersBeforeChange, m_oldRate),
                                    LongestPauseMs)));
    } else if (m_step == Step::Pausing) {
        end();
    }
}

void RateChange::end() {
    m_timer->stop();
    m_step = Step::None;
    const qint32 tried = m_newRate;
    const bool took = m_line.applyRate(tried);
    if (!m_heldBack.isEmpty()) {
        const QByteArray bytes = std::exchange(m_heldBack, QByteArray());
        m_line.send(bytes.constData(), bytes.size());
    }
    // Asked again meanwhile: the last rate noted wins.
    if (m_wanted > 0 && m_wanted != tried)
        begin(m_wanted);
    if (!took)
        emit refused(tried);
    else
        emit applied(tried);
}
