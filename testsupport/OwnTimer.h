#pragma once

#include <QElapsedTimer>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// Time gone by on the thread that made it, less the time the thread stood ready to run while
// the machine gave its processors to others: a loaded machine's delay, not the code's. What is
// left is what the code itself took, working or waiting. Where the host does not tell that
// time (no /proc/thread-self/schedstat), it is the plain time gone by. Read it on the thread
// that made it.
class OwnTimer {
public:
    OwnTimer()
        : m_schedstat(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {
        start();
    }
    ~OwnTimer() {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    OwnTimer(const OwnTimer&) = delete;
    OwnTimer& operator=(const OwnTimer&) = delete;

    void start() {
        m_clock.start();
        m_waitedAtStart = waitedForProcessorNs();
    }
    qint64 nsecsElapsed() const {
        return m_clock.nsecsElapsed() - (waitedForProcessorNs() - m_waitedAtStart);
    }
    qint64 elapsed() const { return nsecsElapsed() / 1000000; }

    // How long this thread has stood ready to run, in all: "<ns on a processor> <ns waiting for
    // one> <time slices>". A read that fails gives the last figure read, so that the time
    // counted is never less than the code may have taken.
    qint64 waitedForProcessorNs() const {
        if (m_schedstat < 0)
            return m_lastWaited;
        char text[128];
        const ssize_t n = ::pread(m_schedstat, text, sizeof text - 1, 0);
        if (n <= 0)
            return m_lastWaited;
        text[n] = '\0';
        char* afterFirst = nullptr;
        std::strtoll(text, &afterFirst, 10);
        char* end = nullptr;
        const qint64 waited = std::strtoll(afterFirst, &end, 10);
        if (end != afterFirst && waited >= m_lastWaited)
            m_lastWaited = waited;
        return m_lastWaited;
    }

private:
    int m_schedstat;
    QElapsedTimer m_clock;
    qint64 m_waitedAtStart = 0;
    mutable qint64 m_lastWaited = 0;
};
