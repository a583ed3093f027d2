#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Ends a claim's waits (a lock file's grace) from another thread, at once: the port's open was
// stopped (closed meanwhile, or the program is ending) and nothing may keep it.
class ClaimStop {
public:
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_woken.notify_all();
    }
    bool stopped() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped;
    }
    // Waits for `time` to pass; true, at once, when stopped meanwhile.
    bool waitFor(std::chrono::milliseconds time) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_woken.wait_for(lock, time, [this] { return m_stopped; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_stopped = false;
};
