#include "FarEndReader.h"

#include <QDeadlineTimer>

#include <chrono>
#include <poll.h>
#include <unistd.h>
// The kernel's termios2 carries any rate as a number; it clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

qint32 FarEndReader::lineRate(int master) {
    struct termios2 line {};
    if (::ioctl(master, TCGETS2, &line) != 0)
        return -1;
    return qint32(line.c_ospeed);
}

FarEndReader::FarEndReader(int master, qint32 watchedRate, bool stalled)
    : m_master(master)
    , m_watchedRate(watchedRate)
    , m_stalled(stalled)
    , m_thread([this] { run(); }) {}

FarEndReader::~FarEndReader() {
    m_stop = true;
    m_thread.join();
}

QByteArray FarEndReader::bytes() const {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_bytes;
}

void FarEndReader::run() {
    while (!m_stop) {
        if (!rateSeen()) {
            if (lineRate(m_master) == m_watchedRate) {
                // What the port handed over before the change may still be on its way through
                // the pseudo-terminal, or wait in it for a slow reader: take all of it now.
                readAvailable(10, false);
                m_beforeRate = m_read.load();
            }
        }
        if (m_stalled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        readAvailable(1, true);
    }
}

void FarEndReader::readAvailable(int waitMs, bool paced) {
    const int pace = paced ? m_pace.load() : 0;
    char block[65536];
    const size_t most = pace > 0 ? size_t(std::max(1, pace / 1000)) : sizeof block;
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        pollfd wait{m_master, POLLIN, 0};
        if (::poll(&wait, 1, int(deadline.remainingTime())) <= 0)
            return;
        const ssize_t n = ::read(m_master, block, most);
        if (n <= 0)
            return;
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_bytes.append(block, n);
        }
        m_read += n;
        if (pace > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
    }
}
