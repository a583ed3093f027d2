#include "PortWait.h"

#include "Failure.h"
#include "Finish.h"
#include "PortStatus.h"

#include "SerialHost.h"
#include "TerminationSignals.h"

#include <QThread>

#include <algorithm>

namespace {

// How often a missing device is looked for (a look is one stat()) and how often a present one
// is looked at again (a look reads every process's handles: slow on a busy machine).
constexpr qint64 MissingLookMs = 50;
constexpr qint64 PresentLookMs = 200;
// The longest sleep between two looks at whether the program is asked to end.
constexpr qint64 SignalLookMs = 50;

QString secondsText(qint64 ms) {
    return QString::number(double(ms) / 1000.0, 'g', 12) + QStringLiteral(" s");
}

} // namespace

PortWait::PortWait(QString name, QString device, QDeadlineTimer deadline)
    : m_name(std::move(name))
    , m_device(std::move(device))
    , m_deadline(deadline)
    , m_totalMs(deadline.remainingTime()) {}

PortWait::Outcome PortWait::untilFree() {
    using Status = PortProbe::Status;
    for (;;) {
        if (const int number = TerminationSignals::pending())
            throw Failure::signal(number);
        const PortProbe probe = SerialHost::probe(m_device);
        QString reason;
        switch (probe.status) {
        case Status::Free:
            return Outcome::Ready;
        case Status::Missing:
            reason = QStringLiteral("to appear");
            break;
        case Status::Held:
        case Status::LockPending:
        case Status::NoPermission: // a device just made may get its group a moment later
            reason = QStringLiteral("to be free: %1").arg(PortStatus::of(m_device, probe).text);
            break;
        default: // a directory, no terminal, a loop of links: the open says what it is
            return Outcome::NotWaited;
        }
        // Told even when the look itself took the whole wait (a busy machine's scan of every
        // process): the message that ends the run speaks of the wait.
        tell(reason);
        if (m_deadline.hasExpired())
            return probe.status == Status::Missing ? Outcome::Missing : Outcome::NotWaited;
        sleep(probe.status == Status::Missing ? MissingLookMs : PresentLookMs);
    }
}

void PortWait::afterRefusal(bool missing, const QString& holder) {
    tell(missing ? QStringLiteral("to appear") : QStringLiteral("to be free: %1").arg(holder));
    sleep(PresentLookMs);
}

void PortWait::tell(const QString& reason) {
    if (reason == m_told)
        return;
    const QString within =
        m_told.isEmpty() ? QStringLiteral(" up to %1").arg(secondsText(m_totalMs)) : QString();
    Finish::printError(QStringLiteral("waiting%1 for %2 %3").arg(within, m_name, reason));
    m_told = reason;
}

void PortWait::sleep(qint64 ms) const {
    const QDeadlineTimer next(ms);
    while (!next.hasExpired() && !m_deadline.hasExpired() && !TerminationSignals::pending())
        QThread::msleep((unsigned long)(std::min(
            {next.remainingTime(), m_deadline.remainingTime(), SignalLookMs})));
}

QString PortWait::missingText() const {
    return QStringLiteral("%1 did not appear within %2; zeltorctl ports lists the present ports")
        .arg(m_name, secondsText(m_totalMs));
}

QString PortWait::stillText() const {
    if (!m_deadline.hasExpired())
        return {};
    return QStringLiteral(" (still so after waiting %1)").arg(secondsText(m_totalMs));
}
