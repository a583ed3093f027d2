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

// The received side of a line, read on a thread of its own, so that the owner's thread is not
// woken for every group a device sends:
// - each read of the driver is one group, kept apart from the others: one read() here returns
//   one group (or the rest of one that did not fit), never two run together;
// - the first group after a quiet spell is announced (readyRead) at once; while groups keep
//   coming, at most once per pacing interval, or as soon as they add up to PromptBytes;
// - the queue is bounded: unless the owner is holding a slow line's groups, the thread reads
//   again only once the owner has taken what it read, and the bytes wait in the driver;
// - on a fast line (a read of PromptBytes or more) the owner's reads go to the driver itself
//   once the queue is empty, for as long as the driver has bytes, and only then does the thread
//   watch the device again: a flood costs no hand-over per group.
// bytesAvailable() counts what is queued; while the owner reads the driver, also what the
// driver holds.
// A failure of the device (hang-up, gone) is told once by failed(); reading then rests until
// resume() or stop().
class LineReceiver : public QIODevice {
    Q_OBJECT
public:
    // Queued bytes that are handed over at once, pacing or not; the thread reads no more until
    // the owner has taken them below this.
    static constexpr std::size_t PromptBytes = 4096;
    static constexpr std::size_t LargestRead = 8192; // one group at most
    static constexpr std::size_t Capacity = PromptBytes + LargestRead; // bytes queued at most

    explicit LineReceiver(QObject* parent = nullptr);
    ~LineReceiver() override; // stops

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
    // Groups waiting to be read (for tests and figures).
    std::size_t groupsQueued() const;

signals:
    void failed();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }
    void timerEvent(QTimerEvent* e) override;

private:
    void run();
    void push(const char* bytes, std::size_t count); // under the lock
    void deliver();

    std::unique_ptr<HandleReader> m_reader;
    std::thread m_thread;
    int m_pacingMs = 0;
    QBasicTimer m_pace;

    // Shared with the thread, under m_lock.
    mutable std::mutex m_lock;
    std::condition_variable m_changed; // room freed, resumed, or stopping
    std::vector<char> m_bytes;         // ring of queued bytes
    std::vector<std::uint16_t> m_lengths; // ring of group lengths (1..LargestRead)
    std::size_t m_byteHead = 0, m_byteCount = 0;
    std::size_t m_groupHead = 0, m_groupCount = 0;
    bool m_posted = false;   // a delivery is on its way to the owner's thread
    bool m_holding = false;  // groups keep coming: the pacing timer delivers them
    bool m_failed = false;
    bool m_stopping = false;
    bool m_threadWaiting = false;
    bool m_ownerReads = false; // a fast line: the owner reads the driver itself, the thread waits
};
