#pragma once

#include <QBasicTimer>
#include <QIODevice>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class HandleReader;
class QSocketNotifier;

// The received side of a line, read on a thread of its own, so that the owner's thread is not
// woken for every group a device sends:
// - each read of the driver is one group, kept apart from the others: one read() here returns
//   one group (or the rest of one that did not fit), never two run together;
// - the first group after a quiet spell is announced (readyRead) at once; while a slow line keeps
//   sending, its groups are held and announced at most once per pacing interval;
// - the queue is bounded: unless the owner is holding a slow line's groups, the thread reads
//   again only once the owner has taken what it read, and the bytes wait in the driver;
// - a fast line (PromptBytes or more at once or within a pacing interval: a flood, a device
//   sending a megabyte a second) is read on the owner's thread instead, as a port reads on its
//   own thread, since there the owner is busy with it anyway and handing each group between
//   threads would cost more than it saves; once an interval brings less, the thread reads again.
// bytesAvailable() counts what is queued; while the owner reads the driver, also what the
// driver holds. Each group keeps when it was read from the driver: lastReadTime() tells it for
// the group that the last read() handed over.
// A failure of the device (hang-up, gone) is told once by failed(); reading then rests until
// resume() or stop().
class LineReceiver : public QIODevice {
    Q_OBJECT
public:
    // What makes a line fast: this much at once, or queued within a pacing interval.
    static constexpr std::size_t PromptBytes = 4096;
    static constexpr std::size_t LargestRead = 8192;                   // one group at most
    static constexpr std::size_t Capacity = PromptBytes + LargestRead; // bytes queued at most

    explicit LineReceiver(QObject* parent = nullptr);
    ~LineReceiver() override; // stops

    // How often a fast line is looked at when the pacing interval is 0.
    static constexpr int FastCheckMs = 33;

    // 0: every group is announced as it comes.
    void setPacingMs(int ms) { m_pacingMs = ms; }
    int pacingMs() const { return m_pacingMs; }

    // Reads `reader` on a thread of its own, from an empty queue. False when it is not valid.
    bool start(std::unique_ptr<HandleReader> reader);
    // Ends the thread and forgets what is queued; the reader (and its handle) goes.
    void stop();
    bool running() const { return m_thread.joinable(); }
    // After failed(): reads on (the device was found still there).
    void resume();
    // Forgets what is queued (the driver's queue was purged too).
    void discard();

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    // Groups waiting to be read (for tests and figures), and their bytes: what was read from the
    // driver and not yet taken.
    std::size_t groupsQueued() const;
    qint64 bytesQueued() const;
    // When the group that the last read() took from was read from the driver (LogTime's
    // milliseconds).
    std::int64_t lastReadTime() const { return m_lastReadTime; }

signals:
    void failed();
    // A pacing interval's held groups have been announced (readyRead) and handled: once an
    // interval while a slow line keeps sending. The owner's drawing can take this as its frame.
    void pacedHandOver();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }
    void timerEvent(QTimerEvent* e) override;

private:
    void run();
    // Under the lock: a group read from the driver at `readTime`.
    void push(const char* bytes, std::size_t count, std::int64_t readTime);
    void queue(const char* bytes, std::size_t count, std::int64_t readTime);
    void deliver();
    void enterFast();
    void leaveFast();
    void readFast(); // the driver has bytes: one read, one group
    int checkIntervalMs() const { return m_pacingMs > 0 ? m_pacingMs : FastCheckMs; }

    std::unique_ptr<HandleReader> m_reader;
    std::thread m_thread;
    int m_pacingMs = 0;
    QBasicTimer m_pace;
    // A fast line: this thread reads the driver, told by the notifier when it has bytes.
    QSocketNotifier* m_notifier = nullptr;
    bool m_fast = false;
    std::size_t m_fastBytes = 0; // read in the current interval
    std::vector<char> m_scratch;
    std::int64_t m_lastReadTime = 0;

    // Shared with the thread, under m_lock.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;     // room freed, resumed, or stopping
    std::vector<char> m_bytes;             // ring of queued bytes
    std::vector<std::uint16_t> m_lengths;  // ring of group lengths (1..LargestRead)
    std::vector<std::int64_t> m_readTimes; // and when each was read
    std::size_t m_byteHead = 0, m_byteCount = 0;
    std::size_t m_groupHead = 0, m_groupCount = 0;
    bool m_posted = false;  // a delivery is on its way to the owner's thread
    bool m_holding = false; // groups keep coming: the pacing timer delivers them
    bool m_failed = false;
    bool m_stopping = false;
    bool m_threadWaiting = false;
    bool m_ownerReads = false; // a fast line: the owner reads the driver itself, the thread waits
};
