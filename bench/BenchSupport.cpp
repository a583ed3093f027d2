#include "BenchSupport.h"

#include "LogReader.h"
#include "LogView.h"
#include "PtyPeer.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace bench {

void printMachine(const char* name) {
    std::printf("%s: %ld cores online (hardware_concurrency %u)\n", name,
                sysconf(_SC_NPROCESSORS_ONLN), std::thread::hardware_concurrency());
    std::fflush(stdout);
}

// Takes effect only if called before the QApplication is constructed, since the platform plugin is
// chosen there. A platform already set in the environment is kept.
void ensureOffscreen() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// User plus system time of the whole process, all threads included, so it can grow faster than the
// wall clock.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Reads one kB field of the process status and returns it divided by 1024; a missing file or field
// gives 0. The offset n + 1 skips the colon and atof skips the padding: "VmRSS:   20480 kB" gives
// 20.
static double statusFieldMB(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    double kb = 0;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0) {
            kb = std::atof(line + n + 1);
            break;
        }
    }
    std::fclose(f);
    return kb / 1024.0;
}

double vmHWMMB() {
    return statusFieldMB("VmHWM");
}
double vmRSSMB() {
    return statusFieldMB("VmRSS");
}

int openFdCount(std::string* listing) {
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    // Listing the directory opens a descriptor of its own, which must not be counted.
    const int own = dirfd(d);
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == own)
            continue;
        ++n;
        if (listing) {
            char target[256] = {};
            const std::string path = std::string("/proc/self/fd/") + e->d_name;
            // readlink adds no terminator; the zero-filled buffer and the place held back supply
            // it.
            const ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
            *listing += std::string(e->d_name) + "->" + (len > 0 ? target : "?") + " ";
        }
    }
    closedir(d);
    return n;
}

std::int64_t monoNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The last argument is not tried as a name, because no value follows it. A value that is not a
// number reads as 0, not as the fallback.
double flagValue(int argc, char** argv, const char* name, double fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atof(argv[i + 1]);
    return fallback;
}

QByteArray flagText(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool flagSet(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

void makeFarEnd(PtyPeer& pty) {
    if (!pty.isOpen() || !pty.makeRaw()) {
        std::perror("openpty");
        std::exit(2);
    }
    pty.setBlocking(true);
}

namespace {
// Moves all `size` bytes with read() or write(), going on after interruptions and short counts.
template <typename Buffer, typename Call>
bool transferAll(Buffer* data, std::size_t size, Call call) {
    // Keeps constness: write() gets a const char pointer, read() a writable one.
    auto* p =
        reinterpret_cast<std::conditional_t<std::is_const_v<Buffer>, const char, char>*>(data);
    while (size > 0) {
        const ssize_t n = call(p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means end of file when reading, so a stream that ends early is a failure even if
        // some bytes were already stored.
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}
} // namespace

bool writeAll(int fd, const void* data, std::size_t size) {
    return transferAll(data, size, [fd](const char* p, std::size_t n) { return write(fd, p, n); });
}

bool readAll(int fd, void* data, std::size_t size) {
    return transferAll(data, size, [fd](char* p, std::size_t n) { return read(fd, p, n); });
}

// Runs `body` in a child and returns the child's id to the parent. Flushing first keeps buffered
// output from being printed by both processes. The child leaves through _exit, which skips exit
// handlers and does not flush stdio, so `body` must flush what it prints.
int forkChild(const std::function<int()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (pid == 0)
        _exit(body());
    return pid;
}

// Starts a program and hands back its process id with the read end of its output pipe, or -1 in
// that place when output is not kept. The caller owns that descriptor and must reap the child. A
// failed exec shows up as exit status 127.
Started startProgram(const QByteArray& binary, const std::vector<QByteArray>& arguments,
                     const StartOptions& options) {
    int out[2] = {-1, -1};
    if (options.keepOutput && ::pipe(out) != 0)
        return {};
    std::vector<char*> argv{const_cast<char*>(binary.constData())};
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int sink = options.keepOutput ? out[1] : ::open("/dev/null", O_WRONLY);
        ::dup2(sink, STDOUT_FILENO);
        if (options.keepOutput) {
            ::close(out[0]);
            ::close(out[1]);
        }
        if (options.quietErrors)
            ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);
        if (!options.inputPath.isEmpty())
            ::dup2(::open(options.inputPath.constData(), O_RDONLY), STDIN_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // While the parent held a write end, reading the pipe would not reach end of file after the
    // child exits.
    if (options.keepOutput)
        ::close(out[1]);
    return {pid, out[0]};
}

// Returns the exit status, or 128 plus the signal number for a killed child (signal 9 gives 137),
// or -1 if waiting fails. With `serveEvents` it polls instead of blocking, so windows and timers
// in this process keep running meanwhile.
int waitChild(int pid, bool serveEvents) {
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, serveEvents ? WNOHANG : 0);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR)
            return -1;
        if (serveEvents) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            usleep(500);
        }
    }
}

// splitmix64: cheap, good enough to make every byte value and every run length likely.
std::uint64_t ByteStream::word() {
    std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Hands out a generated word from its lowest byte up, drawing a new word after eight bytes.
std::uint8_t ByteStream::next() {
    if (m_left == 0) {
        m_cache = word();
        m_left = 8;
    }
    const std::uint8_t b = std::uint8_t(m_cache);
    m_cache >>= 8;
    --m_left;
    return b;
}

// Gives the same sequence as repeated next() calls, so the two can be mixed freely. With 5 bytes
// cached, a request for 20 takes those 5, copies one word of 8, and takes the last 7 through
// next(), leaving 1 cached.
void ByteStream::fill(std::uint8_t* out, std::size_t n) {
    std::size_t i = 0;
    while (i < n && m_left > 0)
        out[i++] = next();
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t w = word();
        std::memcpy(out + i, &w, 8); // little-endian: same order as next()
    }
    while (i < n)
        out[i++] = next();
}

std::uint64_t flood(int fd, std::uint64_t seed, std::uint64_t total, double paceMBps,
                    std::size_t groupBytes, std::size_t writeBytes) {
    static std::uint8_t block[65536];
    ByteStream stream(seed);
    std::uint64_t sent = 0;
    if (paceMBps <= 0) {
        const std::size_t most = std::clamp<std::size_t>(writeBytes, 1, sizeof block);
        while (sent < total) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(most, total - sent));
            stream.fill(block, n);
            if (!writeAll(fd, block, n))
                break;
            sent += n;
        }
        return sent;
    }
    // One slice a millisecond (or one group per interval), on an absolute schedule so that
    // oversleeping does not slow it.
    const std::size_t slice = groupBytes > 0
                                  ? groupBytes
                                  : std::max<std::size_t>(1, std::size_t(paceMBps * 1e6 / 1000.0));
    const auto intervalNs =
        groupBytes > 0 ? long(double(groupBytes) / (paceMBps * 1e6) * 1e9) : 1000000L;
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    while (sent < total) {
        const std::size_t n =
            std::size_t(std::min<std::uint64_t>(std::min(slice, sizeof block), total - sent));
        stream.fill(block, n);
        if (!writeAll(fd, block, n))
            break;
        sent += n;
        due.tv_nsec += intervalNs;
        while (due.tv_nsec >= 1000000000) {
            due.tv_nsec -= 1000000000;
            ++due.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    }
    return sent;
}

// Works on a copy because nth_element reorders its input, and converts microseconds to
// milliseconds. Of 200 samples, the 50th percentile is index 100; the 100th would be index 200 and
// is clamped to 199.
static double percentileOf(std::vector<std::int32_t> v, double p) {
    if (v.empty())
        return 0;
    const std::size_t k = std::min(v.size() - 1, std::size_t(p / 100.0 * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k] / 1000.0;
}

StallMeter::StallMeter(int intervalMs)
    : m_intervalMs(intervalMs) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    // Room for about a million samples up front, so that growing the vectors does not disturb the
    // timing being measured.
    m_lateUs.reserve(1 << 20);
    m_postedUs.reserve(1 << 20);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const std::int64_t now = m_clock.nsecsElapsed();
        if (m_lastNs >= 0) {
            // Lateness is measured against the previous tick: with a 10 ms interval, a tick 13 ms
            // after the last records 3000 µs. Early ticks record 0.
            const std::int64_t late = now - m_lastNs - std::int64_t(m_intervalMs) * 1000000;
            m_lateUs.push_back(std::int32_t(std::max<std::int64_t>(0, late) / 1000));
        }
        m_lastNs = now;
        // The second measure: how long a call posted now waits until the event loop gets to it.
        QMetaObject::invokeMethod(
            this,
            [this, now] {
                m_postedUs.push_back(std::int32_t((m_clock.nsecsElapsed() - now) / 1000));
            },
            Qt::QueuedConnection);
    });
}

void StallMeter::start() {
    m_lateUs.clear();
    m_postedUs.clear();
    // The first tick has no predecessor, so it sets the reference without recording a lateness.
    m_lastNs = -1;
    m_clock.start();
    m_timer.start();
}

void StallMeter::stop() {
    m_timer.stop();
}

double StallMeter::percentileMs(double p) const {
    return percentileOf(m_lateUs, p);
}
double StallMeter::postedPercentileMs(double p) const {
    return percentileOf(m_postedUs, p);
}
double StallMeter::postedMaxMs() const {
    return m_postedUs.empty() ? 0
                              : *std::max_element(m_postedUs.begin(), m_postedUs.end()) / 1000.0;
}

double StallMeter::maxMs() const {
    return m_lateUs.empty() ? 0 : *std::max_element(m_lateUs.begin(), m_lateUs.end()) / 1000.0;
}

// Compares the log's received bytes, from `firstLine` on, with the regenerated stream and sorts
// the differences into lost and out-of-place bytes. Seed and total must be those given to the
// sender.
DecodeResult decodeLog(const LogView& log, int firstLine, std::uint64_t seed, std::uint64_t total) {
    DecodeResult r;
    r.expected = total;
    std::vector<std::uint8_t> expected(total);
    ByteStream(seed).fill(expected.data(), expected.size());
    LogReader reader(log, firstLine);
    reader.keepRecords(false);
    reader.readNew();
    const std::vector<std::uint8_t>& got = reader.receivedBytes();
    r.recvLines = std::uint64_t(reader.receivedLines());
    // A received line that does not read back as bytes is garbage: its bytes count as lost and
    // the line itself as out of place.
    r.reordered = std::uint64_t(reader.malformedLines());
    r.received = got.size();

    // Walk both in order; on a mismatch resynchronise on the next 16 received bytes, ahead
    // (a gap: bytes lost) or behind (bytes out of order or repeated).
    constexpr std::size_t Key = 16;
    // Limits each forward search to about a million expected bytes; a longer gap is not recognised
    // as one.
    constexpr std::size_t Window = 1 << 20;
    std::size_t i = 0, j = 0;
    while (i < got.size() && j < expected.size()) {
        if (got[i] == expected[j]) {
            ++r.matched, ++i, ++j;
            continue;
        }
        r.firstMismatch = std::min<std::uint64_t>(r.firstMismatch, j);
        // Near the end of the received bytes fewer than 16 remain, so the key shrinks to what is
        // left.
        const std::size_t keyLen = std::min(Key, got.size() - i);
        const std::uint8_t* key = got.data() + i;
        const std::size_t aheadEnd = std::min(expected.size(), j + Window);
        const void* ahead = memmem(expected.data() + j, aheadEnd - j, key, keyLen);
        if (ahead) {
            const std::size_t k =
                std::size_t(static_cast<const std::uint8_t*>(ahead) - expected.data());
            // If expected position 100 mismatches and the key turns up at 140, 40 bytes count as
            // lost and matching resumes at 140 with the same received byte.
            r.lost += k - j;
            j = k;
            continue;
        }
        // Not found ahead, so this received byte is the stray one: it is skipped while the
        // expected position stays.
        ++r.reordered;
        ++i;
    }
    // At most one of these remainders is non-zero: expected bytes that never came are lost, while
    // received bytes beyond the expected end count as out of place.
    r.lost += expected.size() - j;
    r.reordered += got.size() - i;
    return r;
}

// Maps port number 16 to `path`, selects it and presses the window's open button; a refusal is
// printed with its error text and returned as false.
bool openOn(WindowDriver& window, const QString& path) {
    window.mapPort(16, path);
    window.choosePort(16);
    QString error;
    if (window.pressOpenPortAnsweringErrors(&error))
        return true;
    std::printf("open failed: %s\n", qPrintable(error));
    return false;
}

} // namespace bench
