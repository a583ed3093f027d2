#pragma once

#include "OwnTimer.h"

#include <QTimer>

// How long the thread's event loop went without answering: a short timer that notes the
// longest gap between two of its ticks while it runs. A gap counts the thread's own time only
// (see OwnTimer): on a loaded machine the thread may stand ready for a while before it gets a
// processor, and that is no wait of the code under test.
class EventLoopProbe {
public:
    explicit EventLoopProbe(int tickMs = 5) {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longestNs = std::max(m_longestNs, now - m_lastNs);
            m_lastNs = now;
        });
        m_lastNs = m_clock.nsecsElapsed();
        m_timer.start(tickMs);
    }

    // The longest gap so far, counting the one still open.
    double longestGapMs() const {
        return double(std::max(m_longestNs, m_clock.nsecsElapsed() - m_lastNs)) / 1e6;
    }

private:
    QTimer m_timer;
    OwnTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
};
