#pragma once
// Helpers shared by the benchmarks: machine facts, process figures, far-end processes, a
// deterministic byte stream, an event-loop stall meter and the check of a flood's log. The
// pseudo-terminals, the window driver, the log reader and the modal-box answerer come from the
// test support library.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class LogView;
class PtyPeer;
class WindowDriver;

namespace bench {

// Prints the benchmark name and the machine's core count (every figure depends on it).
void printMachine(const char* name);
// The window runs offscreen unless the caller chose a platform.
void ensureOffscreen();

double cpuSeconds();                             // this process, user + system
double vmHWMMB();                                // peak resident set
double vmRSSMB();                                // current resident set
int openFdCount(std::string* listing = nullptr); // entries of /proc/self/fd
std::int64_t monoNs();                           // CLOCK_MONOTONIC, comparable across processes

// Command-line flags of the form "--name value" and "--name".
double flagValue(int argc, char** argv, const char* name, double fallback);
QByteArray flagText(int argc, char** argv, const char* name, const char* fallback);
bool flagSet(int argc, char** argv, const char* name);

// A pseudo-terminal whose far end a child process plays with plain blocking system calls: the
// slave set raw and left closed (the port opens it by path), the master blocking.
void makeFarEnd(PtyPeer& pty);

// The middle of the values (the mean of the two middle ones for an even count); 0 for none.
double median(std::vector<double> values);

// Writes/reads all of a buffer on a blocking descriptor; false on error or end.
bool writeAll(int fd, const void* data, std::size_t size);
bool readAll(int fd, void* data, std::size_t size);

// Runs `body` in a child process that exits when it returns. The child must only make system
// calls and compute: it may be forked from a process with threads.
int forkChild(const std::function<int()>& body);
// Waits for a child, serving the event loop meanwhile when `serveEvents`.
int waitChild(int pid, bool serveEvents);

// A program started with its standard output in a pipe (`output`, -1 when not kept).
struct Started {
    int pid = -1;
    int output = -1;
};
struct StartOptions {
    bool keepOutput = true;   // else its standard output goes to /dev/null
    bool quietErrors = false; // its standard error to /dev/null
    QByteArray inputPath;     // its standard input, when given
};
Started startProgram(const QByteArray& binary, const std::vector<QByteArray>& arguments,
                     const StartOptions& options = {});

// The flood's bytes: the same seed gives the same stream, block by block, in any process.
class ByteStream {
public:
    explicit ByteStream(std::uint64_t seed)
        : m_state(seed) {}
    void fill(std::uint8_t* out, std::size_t n);
    std::uint8_t next();

private:
    std::uint64_t word();
    std::uint64_t m_state;
    std::uint64_t m_cache = 0;
    int m_left = 0;
};

// Peer side of a flood: writes `total` bytes of ByteStream(seed) to `fd`, as fast as the tty
// takes them in writes of `writeBytes` (at most 64 KB), or at `paceMBps` when it is positive: in
// groups of `groupBytes` at even intervals (a device that answers in small packets), or one
// slice a millisecond when it is 0. Returns bytes written.
std::uint64_t flood(int fd, std::uint64_t seed, std::uint64_t total, double paceMBps,
                    std::size_t groupBytes = 0, std::size_t writeBytes = 65536);

// Measures how late a fine timer fires: each late arrival is time the event loop was held.
class StallMeter : public QObject {
public:
    explicit StallMeter(int intervalMs = 1);
    void start();
    void stop();
    double maxMs() const;
    double percentileMs(double p) const;
    std::size_t samples() const { return m_lateUs.size(); }
    // How long an event posted on each tick waited for its turn (paint and input go that way;
    // Qt's GLib dispatcher runs timers at low priority while events keep coming).
    double postedMaxMs() const;
    double postedPercentileMs(double p) const;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::int64_t m_lastNs = -1;
    int m_intervalMs;
    std::vector<std::int32_t> m_lateUs;
    std::vector<std::int32_t> m_postedUs;
};

// Checks the "MSG Recv: " lines of the log against the stream they should carry.
struct DecodeResult {
    std::uint64_t expected = 0;
    std::uint64_t received = 0;  // values found in received lines
    std::uint64_t matched = 0;   // in order
    std::uint64_t lost = 0;      // expected bytes never seen
    std::uint64_t reordered = 0; // seen, but not where they belonged (or duplicated, or garbage)
    std::uint64_t recvLines = 0;
    std::uint64_t firstMismatch = UINT64_MAX;
};
DecodeResult decodeLog(const LogView& log, int firstLine, std::uint64_t seed, std::uint64_t total);

// Points the window's COM16 at `path` and presses "Open Port" as if COM16 had been chosen
// before (no prompt). False, with the error box's text printed, when the port stayed shut.
bool openOn(WindowDriver& window, const QString& path);

} // namespace bench
