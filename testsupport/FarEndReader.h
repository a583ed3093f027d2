#pragma once

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <thread>

// The device's side of a rate change, on a thread of its own so that it goes on while the
// window's thread runs: reads what the port sends from the master side of a pseudo-terminal
// and watches the slave's line settings, noting how many bytes had arrived when the line first
// ran at `watchedRate`. It may start stalled (reading nothing, so the kernel's buffer fills and
// the port's output stands still) until released.
class FarEndReader {
public:
    FarEndReader(int master, qint32 watchedRate, bool stalled);
    ~FarEndReader(); // stops the thread
    FarEndReader(const FarEndReader&) = delete;
    FarEndReader& operator=(const FarEndReader&) = delete;

    void release() { m_stalled = false; }
    // Reads at most this many bytes a second from now on (0: as fast as they come).
    void pace(int bytesPerSecond) { m_pace = bytesPerSecond; }

    qint64 bytesRead() const { return m_read; }
    // Bytes that had arrived when the line first showed the watched rate; -1 until then.
    qint64 bytesBeforeRate() const { return m_beforeRate; }
    bool rateSeen() const { return m_beforeRate >= 0; }
    QByteArray bytes() const;

    // The slave's output rate in bits per second, read from the master (any rate, 1 baud too).
    static qint32 lineRate(int master);

private:
    void run();
    void readAvailable(int waitMs, bool paced);

    int m_master;
    qint32 m_watchedRate;
    std::atomic<bool> m_stalled;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_pace{0};
    std::atomic<qint64> m_read{0};
    std::atomic<qint64> m_beforeRate{-1};
    mutable std::mutex m_lock;
    QByteArray m_bytes;
    std::thread m_thread;
};
