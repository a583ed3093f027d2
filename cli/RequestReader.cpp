#include "RequestReader.h"

#include "InputFile.h"

#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t ReadBlock = 1 << 16;
// How long the end of the program waits for the reading thread to see that it is to stop (a
// quiet pipe is looked at every few milliseconds).
constexpr auto StopWait = std::chrono::seconds(2);

} // namespace

// What the reading thread and the session share. The thread holds it too, so that a thread
// left to end with the program never reaches into a reader already gone.
struct RequestReader::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool wanted = false; // the session waits for a line
    std::atomic<bool> stopping{false};
    bool done = false;    // the thread has returned
    RequestReader* owner; // posted to only while !stopping, under the mutex
    std::unique_ptr<InputFile> input;
    std::string buffer; // read, not yet handed out
    bool atEnd = false;
    std::thread thread;

    // Hands a result to the session's thread unless the reader is going away.
    template <typename Deliver> void post(Deliver deliver) {
        std::lock_guard<std::mutex> lock(mutex);
        wanted = false;
        if (stopping)
            return;
        RequestReader* to = owner;
        QMetaObject::invokeMethod(
            to, [to, deliver] { deliver(to); }, Qt::QueuedConnection);
    }

    void run();
    // Reads until a whole line is there (or the end, or a failure) and hands it out; false when
    // the thread is to end.
    bool readOne();
};

void RequestReader::Shared::run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return wanted || stopping; });
            if (stopping)
                break;
        }
        if (!readOne())
            break;
    }
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    changed.notify_all();
}

bool RequestReader::Shared::readOne() {
    std::vector<char> block(ReadBlock);
    std::uint64_t skipped = 0; // a line too long, being read away
    for (;;) {
        const std::size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            if (skipped != 0 || end > LongestLine) {
                const qint64 size = qint64(skipped + end);
                buffer.erase(0, end + 1);
                post([size](RequestReader* to) { emit to->tooLong(size); });
                return true;
            }
            QByteArray text(buffer.data(), qsizetype(end));
            buffer.erase(0, end + 1);
            post([text](RequestReader* to) { emit to->line(text); });
            return true;
        }
        if (buffer.size() > LongestLine) {
            skipped += buffer.size();
            buffer.clear();
        }
        if (atEnd) {
            if (skipped != 0) {
                const qint64 size = qint64(skipped + buffer.size());
                buffer.clear();
                post([size](RequestReader* to) { emit to->tooLong(size); });
                return true;
            }
            if (!buffer.empty()) { // a last line without its line end
                QByteArray text(buffer.data(), qsizetype(buffer.size()));
                buffer.clear();
                post([text](RequestReader* to) { emit to->line(text); });
                return true;
            }
            post([](RequestReader* to) { emit to->ended(); });
            return false;
        }
        std::size_t got = 0;
        QString error;
        switch (input->read(block.data(), block.size(), &got, &error,
                            [this] { return stopping.load(); })) {
        case InputFile::Result::Data:
            buffer.append(block.data(), got);
            continue;
        case InputFile::Result::End:
            atEnd = true;
            continue;
        case InputFile::Result::Failed:
            post([error](RequestReader* to) { emit to->failed(error); });
            return false;
        case InputFile::Result::Interrupted:
            // Asked to stop, or a termination signal: the program ends by its own road.
            return false;
        }
    }
}

RequestReader::RequestReader(std::unique_ptr<InputFile> input, QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>()) {
    m_shared->owner = this;
    m_shared->input = std::move(input);
    m_shared->thread = std::thread([shared = m_shared] { shared->run(); });
}

RequestReader::~RequestReader() {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->changed.notify_all();
    const bool ended =
        m_shared->changed.wait_for(lock, StopWait, [this] { return m_shared->done; });
    lock.unlock();
    if (ended)
        m_shared->thread.join();
    else
        m_shared->thread.detach();
}

void RequestReader::readNext() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->wanted = true;
    m_shared->changed.notify_all();
}
