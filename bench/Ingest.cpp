/*
 * Times how fast, and at what CPU cost, different readers take one seeded byte stream from a
 * pseudo-terminal: a bare read loop, cat, a common Qt terminal and the window under test. Each run
 * forks a far end that holds the master, attaches its reader to the slave, sends 'g', measures,
 * then sends 'q' so that the line drops only afterwards. A single run hands the bare and cat
 * figures to the window's run for its ratios; with rounds, contenders alternate and the medians of
 * their CPU shares are compared. The window's run also decodes its log, which decides the exit
 * status.
 */
#include "Ingest.h"

#include "BenchSupport.h"
#include "QtTerminal.h"

#include "LogView.h"
#include "PtyPeer.h"
#include "TSerialPort.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace bench {

namespace {

// The parent's side of a far end. These are plain numbers with no destructor, so nothing is closed
// when a Peer goes out of scope, and a copy names the same descriptors.
struct Peer {
    int pid = -1;
    int control = -1; // write 'g' to start the flood, 'q' to let the far end go
    int done = -1;    // the far end writes 'd' here once it has written the last byte
};

// The far end waits for the go, floods, then holds the line open until told to let go, so
// that the reader never sees a hang-up before it took every byte.
Peer startFloodPeer(PtyPeer& pty, std::uint64_t seed, std::uint64_t total, double pace,
                    std::size_t group = 0, std::size_t writeBytes = 65536) {
    // `fds` carries commands from parent to child, `done` the single 'd' back from child to
    // parent.
    int fds[2];
    int done[2];
    if (pipe(fds) != 0 || pipe(done) != 0)
        std::perror("pipe");
    Peer peer;
    peer.pid = forkChild([&]() {
        // The child drops the ends it does not use. If it kept its own copy of the command pipe's
        // write end, its reads would never see the end of the pipe when the parent goes away.
        close(fds[1]);
        close(done[0]);
        char c = 0;
        // A 'q' sent in place of 'g' lands here and ends the child without a flood, which is how a
        // run that could not attach its reader lets the far end go.
        if (!readAll(fds[0], &c, 1) || c != 'g')
            return 1;
        flood(pty.master(), seed, total, pace, group, writeBytes);
        // Sent when the tty has taken the last write; the reader may still have bytes to fetch.
        writeAll(done[1], "d", 1);
        while (readAll(fds[0], &c, 1) && c != 'q') {
        }
        return 0;
    });
    // With the child's ends closed here, a wait on `done` also returns when the far end dies
    // before writing 'd'.
    close(fds[0]);
    close(done[1]);
    // Must follow the fork, since the child inherits the master from this object. Afterwards the
    // child's copy keeps the line up.
    pty.closeMaster();
    peer.control = fds[1];
    peer.done = done[0];
    return peer;
}

void tell(const Peer& peer, char c) {
    writeAll(peer.control, &c, 1);
}

// The 'q' has to go out before the wait, or parent and child would wait for each other. It works
// both before and after the go.
void letGo(const Peer& peer, bool serveEvents) {
    tell(peer, 'q');
    waitChild(peer.pid, serveEvents);
    close(peer.control);
    close(peer.done);
}

// Bytes a process has read so far (/proc/PID/io's rchar); -1 when it cannot be read.
long long bytesRead(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", pid);
    FILE* f = std::fopen(path, "r");
    if (!f)
        return -1;
    long long rchar = -1;
    char key[32];
    long long value = 0;
    // Takes "key: number" pairs such as "rchar: 4096" until the first one that does not parse. The
    // width 31 leaves room in `key` for the terminating zero.
    while (std::fscanf(f, "%31s %lld", key, &value) == 2)
        if (std::string_view(key) == "rchar:") {
            rchar = value;
            break;
        }
    std::fclose(f);
    return rchar;
}

// Whether a process sleeps (cat waiting in its read of the tty).
bool sleeping(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = std::fopen(path, "r");
    if (!f)
        return false;
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The process name stands in parentheses and may itself hold spaces or parentheses, so the
    // state is looked up after the last ')': "123 (cat) S 1" gives ' ' and then 'S'.
    const char* close = got ? std::strrchr(line, ')') : nullptr;
    return close && close[1] == ' ' && close[2] == 'S';
}

struct RawFigures {
    double rate = 0;  // MB/s
    double share = 0; // % of one core
};

// The floor for the other readers: blocking reads into one buffer, with nothing done to the bytes.
// The far end is another process, so its CPU time is not in the figure.
RawFigures rawRun(std::uint64_t total, std::uint64_t seed, double pace, std::size_t group) {
    PtyPeer pty;
    makeFarEnd(pty);
    const Peer peer = startFloodPeer(pty, seed, total, pace, group);
    // Opened before the go, so the flood meets a reader that is already attached. O_NOCTTY keeps
    // the tty from becoming this process's controlling terminal.
    const int fd = open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY);
    static char buffer[65536];
    const double cpu0 = cpuSeconds();
    tell(peer, 'g');
    std::uint64_t got = 0;
    std::int64_t first = 0;
    while (got < total) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        // The clock starts when the first read returns, leaving out the far end's start. With 100
        // MB, a first read at 1.0 s and the last at 3.0 s, the rate is 50 MB/s.
        if (got == 0)
            first = monoNs();
        got += std::uint64_t(n);
    }
    const double seconds = double(monoNs() - first) / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    letGo(peer, false);
    close(fd);
    const double rate = double(got) / 1e6 / seconds;
    std::printf("raw pty reader: %.1f MB in %.3f s = %.1f MB/s, %.4f CPU-s per MB (reader), "
                "%.2f %% of one core\n",
                double(got) / 1e6, seconds, rate, cpu / (double(got) / 1e6), 100 * cpu / seconds);
    return {rate, 100 * cpu / seconds};
}

// `cat` reading the same kind of pty pair (its output to /dev/null): its rate from the go to its
// last byte read (seen in /proc/PID/io, polled every 100 µs) and its CPU time (its rusage).
struct CatFigures {
    double rate = 0; // MB/s
    double cpuPerMB = 0;
};

CatFigures catLimit(std::uint64_t total, std::uint64_t seed, std::size_t writeBytes) {
    PtyPeer pty;
    makeFarEnd(pty);
    const Peer peer = startFloodPeer(pty, seed, total, 0, 0, writeBytes);
    StartOptions options;
    options.keepOutput = false;
    options.inputPath = QFile::encodeName(pty.slavePath());
    const Started cat = startProgram("/bin/cat", {}, options);
    CatFigures figures;
    // Started and waiting in its read before the go, its loading counted in none of it.
    long long base = -1;
    // Up to 20000 tries with 100 µs sleeps, so at least 2 s of patience. What cat read while
    // loading becomes `base` and is subtracted from later counts.
    for (int i = 0; i < 20000 && base < 0; ++i) {
        if (sleeping(cat.pid))
            base = bytesRead(cat.pid);
        else
            usleep(100);
    }
    if (base < 0) {
        std::printf("cat: did not start reading\n");
        kill(cat.pid, SIGKILL);
        tell(peer, 'q');
        waitChild(cat.pid, false);
        waitChild(peer.pid, false);
        return figures;
    }
    const std::int64_t goNs = monoNs();
    tell(peer, 'g');
    long long got = 0;
    std::int64_t lastChangeNs = goNs;
    std::int64_t endNs = goNs;
    while (got < (long long)total) {
        const long long now = bytesRead(cat.pid) - base;
        const std::int64_t t = monoNs();
        // `endNs` moves only when the count has grown, so a silent wait at the end does not lower
        // the rate. Its precision is that of the polling, about 100 µs plus the time to read the
        // file.
        if (now != got) {
            got = now;
            // Fifteen seconds without a new byte end the wait; the figures then cover what cat did
            // read.
            lastChangeNs = endNs = t;
        } else if (t - lastChangeNs > 15000000000LL) {
            break;
        }
        if (got < (long long)total)
            usleep(100);
    }
    // The far end still holds the line open, so cat gets no end of file and has to be stopped by a
    // signal.
    kill(cat.pid, SIGTERM);
    int status = 0;
    rusage usage{};
    // Used instead of waitChild because it also returns this one child's CPU use, counted over its
    // whole life.
    wait4(cat.pid, &status, 0, &usage);
    tell(peer, 'q');
    waitChild(peer.pid, false);
    close(peer.done);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const double mb = double(got) / 1e6;
    const double seconds = double(endNs - goNs) / 1e9;
    figures.rate = mb / seconds;
    figures.cpuPerMB = cpu / mb;
    std::printf("cat (to /dev/null): %.1f MB in %.3f s from go = %.1f MB/s, %.4f CPU-s per MB, "
                "%.2f %% of one core\n",
                mb, seconds, figures.rate, figures.cpuPerMB, 100 * cpu / seconds);
    return figures;
}

// The common Qt terminal on the same stream: its share of one core while the far end sends,
// or a negative figure (and a line that says why) when it cannot run here.
double terminalRun(std::uint64_t total, std::uint64_t seed, double pace, std::size_t group) {
    PtyPeer pty;
    makeFarEnd(pty);
    const Peer peer = startFloodPeer(pty, seed, total, pace, group);
    QtTerminal terminal;
    QString failure;
    if (!terminal.start(pty.slavePath(), &failure)) {
        std::printf("common Qt terminal (cutecom): skipped, %s\n", qPrintable(failure));
        letGo(peer, false);
        return -1;
    }
    const double cpu0 = terminal.cpuSeconds();
    const std::int64_t goNs = monoNs();
    tell(peer, 'g');
    // Blocks without serving events until the far end reports its last write, or until the pipe
    // ends because it died.
    char c = 0;
    readAll(peer.done, &c, 1);
    // The last group's read and drawing.
    const std::int64_t endNs = monoNs() + 50000000;
    while (monoNs() < endNs)
        usleep(5000);
    // The 50 ms allowance counts in the time as well as in the CPU use: a flood of 2 s is divided
    // by about 2.05 s.
    const double seconds = double(monoNs() - goNs) / 1e9;
    const double share = 100 * (terminal.cpuSeconds() - cpu0) / seconds;
    terminal.stop();
    letGo(peer, false);
    std::printf("common Qt terminal (cutecom, read-only): %.2f %% of one core over %.3f s\n", share,
                seconds);
    return share;
}

struct ThreadTime {
    double seconds = 0;
    QByteArray name;
};

// Each thread's CPU time so far, by thread id, from /proc/self/task.
std::map<int, ThreadTime> threadSeconds() {
    std::map<int, ThreadTime> seconds;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return seconds;
    while (const dirent* entry = readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        // The entries "." and ".." convert to 0 and are skipped here.
        if (tid <= 0)
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        // A thread may end between the directory listing and this open; it is then left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // Splitting starts after the name's closing parenthesis, so index 0 is the state, the
        // third field of the line. User and system time, fields 14 and 15, are therefore at 11 and
        // 12.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            seconds[tid] = {
                double(fields[11].toLongLong() + fields[12].toLongLong()) /
                    double(sysconf(_SC_CLK_TCK)),
                text.mid(text.indexOf('(') + 1, text.lastIndexOf(')') - text.indexOf('(') - 1)};
    }
    closedir(tasks);
    return seconds;
}

void printLoad(const char* when) {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// Declared ahead for the two callers below; the default for `cat` stands only here. `share` may be
// null. Returns 0 when the log matches the stream, 1 when it does not, 2 when the port did not
// open.
int windowRun(int& argc, char** argv, const IngestOptions& o, double raw, double* share,
              const CatFigures& cat = {});

} // namespace

int runStreamRounds(int& argc, char** argv, const IngestOptions& options);

// A positive round count takes over the whole run, and the `raw` and `cat` options are then not
// consulted.
int runIngest(int& argc, char** argv, const IngestOptions& o) {
    const auto total = std::uint64_t(o.mb * 1e6);
    std::printf("flood: %.1f MB (10^6 bytes), %s\n", o.mb,
                o.paceMBps > 0 ? qPrintable(QStringLiteral("paced at %1 MB/s").arg(o.paceMBps))
                               : "as fast as the tty takes it");
    if (o.paceMBps <= 0)
        std::printf("far end writes %zu bytes at a time\n", o.writeBytes);
    if (o.rounds > 0)
        return runStreamRounds(argc, argv, o);
    // 0 stands for "not measured", and windowRun then leaves out the ratio; an empty CatFigures
    // works the same way.
    const double raw =
        o.raw ? rawRun(total, o.seed, o.paceMBps, std::size_t(o.groupBytes)).rate : 0;
    // Cat is timed only on an unpaced flood, since under pacing its rate would show the far end's
    // pace and not cat's limit.
    const CatFigures cat =
        o.cat && o.paceMBps <= 0 ? catLimit(total, o.seed, o.writeBytes) : CatFigures{};
    return windowRun(argc, argv, o, raw, nullptr, cat);
}

// Compares CPU shares, not rates. A terminal that is absent or fails to start costs only its own
// column.
int runStreamRounds(int& argc, char** argv, const IngestOptions& options) {
    IngestOptions o = options;
    o.progress = false;
    const auto total = std::uint64_t(o.mb * 1e6);
    const auto group = std::size_t(o.groupBytes);
    QString missing;
    bool terminal = o.terminal && !QtTerminal::program(&missing).isEmpty();
    if (o.terminal && !terminal)
        std::printf("common Qt terminal (cutecom): skipped, %s\n", qPrintable(missing));
    std::printf("%d rounds, the contenders in turn (each round starts one later)\n", o.rounds);
    printLoad("before");
    std::vector<double> bare, window, qtTerminal, toBare, toTerminal;
    int failures = 0;
    for (int round = 0; round < o.rounds; ++round) {
        // -1 marks a contender that gave no figure in this round.
        double b = -1, w = -1, t = -1;
        for (int turn = 0; turn < 3; ++turn) {
            // Rotates the order: 0 1 2, then 1 2 0, then 2 0 1. Over three rounds each contender
            // runs once in each place, so drift in the machine's load does not always fall on the
            // same one.
            switch ((round + turn) % 3) {
            case 0:
                b = rawRun(total, o.seed, o.paceMBps, group).share;
                break;
            case 1: {
                // The window in a process of its own, so that each round starts it afresh and
                // this process never holds a Qt application (its far ends are forked from here).
                int result[2];
                if (pipe(result) != 0)
                    return 2;
                // QApplication may edit argc and argv. In the child those edits touch its own
                // copy, and the next round starts from the original arguments.
                const int pid = forkChild([&]() {
                    close(result[0]);
                    double share = -1;
                    // Passing 0 for the bare rate leaves out the rate ratio. If the port does not
                    // open, `share` keeps its -1, which travels back and voids the round.
                    const int status = windowRun(argc, argv, o, 0, &share);
                    std::fflush(stdout);
                    // Six significant digits by default: 12.3456789 is sent as "12.3457", ample
                    // for the two decimals printed.
                    const QByteArray text = QByteArray::number(share);
                    writeAll(result[1], text.constData(), std::size_t(text.size()));
                    return status;
                });
                // Without this the loop below would never end, because the parent would itself
                // hold a write end open.
                close(result[1]);
                QByteArray text;
                char buffer[64];
                // The end comes once the child and the far end it forked, which inherits the write
                // end, have both gone. Reading first and waiting afterwards keeps the child from
                // blocking on the pipe.
                for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;)
                    text.append(buffer, n);
                close(result[0]);
                // A log that does not match gives status 1 together with a valid share, so such a
                // round counts as a failure and still enters the medians.
                if (waitChild(pid, false) != 0)
                    ++failures;
                w = text.isEmpty() ? -1 : text.toDouble();
                break;
            }
            case 2:
                if (terminal) {
                    t = terminalRun(total, o.seed, o.paceMBps, group);
                    // One negative result takes the terminal out of all later rounds.
                    terminal = t >= 0;
                }
                break;
            }
        }
        // The round is dropped whole, so `bare`, `window` and `toBare` stay the same length.
        if (b <= 0 || w <= 0) {
            std::printf("round %d: no figure\n", round + 1);
            continue;
        }
        bare.push_back(b);
        window.push_back(w);
        // Ratios are formed within a round, where the load is most alike, and the median is taken
        // of them. For window/bare pairs 6/3, 8/2 and 10/10 that gives 2.00x, where dividing the
        // medians would give 8/3 = 2.67x.
        toBare.push_back(w / b);
        std::printf("round %d: window %.2f %%, bare reader %.2f %%: %.2fx", round + 1, w, b, w / b);
        if (t > 0) {
            qtTerminal.push_back(t);
            toTerminal.push_back(w / t);
            std::printf("; common Qt terminal %.2f %%: %.2fx", t, w / t);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    printLoad("after");
    // The checks for empty vectors are needed because min_element and max_element then return
    // end(), which must not be dereferenced; median copes by returning 0.
    std::printf("median of %zu rounds: window %.2f %% (%.2f-%.2f), bare reader %.2f %% "
                "(%.2f-%.2f); window / bare reader %.2fx (%.2f-%.2fx)\n",
                toBare.size(), median(window),
                window.empty() ? 0 : *std::min_element(window.begin(), window.end()),
                window.empty() ? 0 : *std::max_element(window.begin(), window.end()), median(bare),
                bare.empty() ? 0 : *std::min_element(bare.begin(), bare.end()),
                bare.empty() ? 0 : *std::max_element(bare.begin(), bare.end()), median(toBare),
                toBare.empty() ? 0 : *std::min_element(toBare.begin(), toBare.end()),
                toBare.empty() ? 0 : *std::max_element(toBare.begin(), toBare.end()));
    if (!toTerminal.empty())
        std::printf("median of %zu rounds: common Qt terminal %.2f %%; window / common Qt terminal "
                    "%.2fx (%.2f-%.2fx)\n",
                    toTerminal.size(), median(qtTerminal), median(toTerminal),
                    *std::min_element(toTerminal.begin(), toTerminal.end()),
                    *std::max_element(toTerminal.begin(), toTerminal.end()));
    else
        std::printf("window / common Qt terminal: no figure (the terminal was skipped)\n");
    return failures == 0 ? 0 : 1;
}

namespace {

int windowRun(int& argc, char** argv, const IngestOptions& o, double raw, double* share,
              const CatFigures& cat) {
    const auto total = std::uint64_t(o.mb * 1e6);
    PtyPeer pty;
    makeFarEnd(pty);
    // Forked before QApplication exists, so the far end inherits none of Qt's descriptors or
    // state.
    const Peer peer =
        startFloodPeer(pty, o.seed, total, o.paceMBps, std::size_t(o.groupBytes), o.writeBytes);

    // Has to come before QApplication, which picks its platform when constructed.
    ensureOffscreen();
    QApplication app(argc, argv);
    WindowDriver window;
    window.window()->show();
    // Lets the events caused by showing the window run before the memory and CPU baselines are
    // taken.
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    // A negative pacing selects reading on the window's own thread; set before the port opens.
    if (!o.receiveThread)
        window.port()->setReceivePacing(-1);
    std::printf("window's port reads %s\n", o.receiveThread
                                                ? "on a thread of its own, paced as the log draws"
                                                : "on the window's thread");
    if (!openOn(window, pty.slavePath())) {
        letGo(peer, false);
        return 2;
    }
    // Lines logged up to here, including those from opening, are kept out of the line count and
    // the decoding.
    const int firstLine = window.log()->lineCount();

    std::uint64_t got = 0;
    std::uint64_t notices = 0;
    int largest = 0;
    std::map<int, ThreadTime> threads1; // each thread's CPU time when the last byte was logged
    std::int64_t firstNs = 0, lastNs = 0, lastProgressNs = 0;
    QObject::connect(window.port(), &TSerialPort::TriggerAvail, &app,
                     [&](TSerialPort*, quint16 count) {
                         // Connected after the window's handler, so the bytes are in the log by
                         // now.
                         const std::int64_t now = monoNs();
                         if (got == 0)
                             firstNs = now;
                         got += count;
                         ++notices;
                         largest = std::max<int>(largest, count);
                         lastNs = now;
                         // Reaching the total ends the event loop; the watchdog is the other way
                         // out, when bytes stop coming.
                         if (got >= total) {
                             threads1 = threadSeconds(); // before quitting closes the port
                             QApplication::quit();
                         }
                     });
    QTimer watchdog;
    std::uint64_t seen = 0;
    std::int64_t lastChangeNs = monoNs();
    QObject::connect(&watchdog, &QTimer::timeout, &app, [&] {
        const std::int64_t now = monoNs();
        // Progress is noticed by comparing counts every 200 ms, so the timeout can fire up to
        // about one tick late.
        if (got != seen) {
            seen = got;
            lastChangeNs = now;
        } else if (double(now - lastChangeNs) / 1e9 > o.idleTimeoutS) {
            std::printf("nothing arrived for %.0f s: giving up\n", o.idleTimeoutS);
            QApplication::quit();
        }
        if (o.progress && now - lastProgressNs > 5000000000LL) {
            lastProgressNs = now;
            std::printf("  ... %.1f MB logged, %d lines, VmRSS %.0f MB\n", double(got) / 1e6,
                        window.log()->lineCount(), vmRSSMB());
            std::fflush(stdout);
        }
    });
    watchdog.start(200);

    StallMeter stalls(1);
    // Baselines are taken after all setup and just before the go, so that start-up cost stays out
    // of the differences.
    const double rss0 = vmRSSMB();
    const double cpu0 = cpuSeconds();
    const std::map<int, ThreadTime> threads0 = threadSeconds();
    // Optional because its timer and posted events run in this process and add to the CPU share
    // being measured.
    if (o.stallTimer)
        stalls.start();
    const std::int64_t goNs = monoNs();
    tell(peer, 'g');
    app.exec();
    if (o.stallTimer)
        stalls.stop();
    // Read before the far end is released and before the log is decoded, as both would add CPU
    // time.
    const double cpu = cpuSeconds() - cpu0;
    const double rss1 = vmRSSMB();
    const double hwm = vmHWMMB();
    // Events are served during the wait because the window is still open on the line that is about
    // to hang up.
    letGo(peer, true);

    const double mb = double(got) / 1e6;
    // Two spans are reported. With the go at 0 s, the first byte at 0.2 s and the last at 2.2 s,
    // 100 MB make 50 MB/s by this one and 45.5 MB/s from the go.
    const double span = double(lastNs - firstNs) / 1e9;
    const double rate = mb / span;
    std::printf(
        "window: %.1f MB logged in %.3f s (first to last byte) = %.2f MB/s; from go: %.2f MB/s\n",
        mb, span, rate, mb / (double(lastNs - goNs) / 1e9));
    if (raw > 0 && o.paceMBps <= 0)
        std::printf("window / raw = %.3f\n", rate / raw);
    // Taken from the go to the last byte: 0.12 s of CPU over 2 s is 6 %. It can pass 100 when
    // several threads are busy.
    const double windowShare = 100 * cpu / (double(lastNs - goNs) / 1e9);
    if (share)
        *share = windowShare;
    std::printf("window CPU: %.3f s = %.4f CPU-s per MB, %.2f %% of one core (%s)\n", cpu, cpu / mb,
                windowShare, o.stallTimer ? "incl. the 1 ms stall timer" : "no stall timer");
    // Where the window's share goes: its own thread, the port's reading thread, Qt's X thread.
    std::printf("of it, by thread:");
    // On Linux the main thread's id equals the process id, which is how the window's thread is
    // recognised below.
    const int self = int(getpid());
    // `threads1` is filled only when the last byte arrives, so after a timeout this line lists
    // nothing.
    for (const auto& [tid, time] : threads1) {
        const auto before = threads0.find(tid);
        // A thread absent from the first snapshot started after it, so all its time counts.
        const double used = time.seconds - (before == threads0.end() ? 0 : before->second.seconds);
        if (used <= 0)
            continue;
        std::printf(" %s%s %.2f %%;", tid == self ? "the window's thread " : "",
                    tid == self ? "" : time.name.constData(),
                    100 * used / (double(lastNs - goNs) / 1e9));
    }
    std::printf("\n");
    // Cat's rate runs from the go, so the window's is taken from the go here too and not from its
    // first byte.
    if (cat.rate > 0)
        std::printf("window / cat: rate %.3f (from go: %.2f / %.1f MB/s), CPU per MB %.2f\n",
                    mb / (double(lastNs - goNs) / 1e9) / cat.rate,
                    mb / (double(lastNs - goNs) / 1e9), cat.rate, cpu / mb / cat.cpuPerMB);
    std::printf("notifications: %llu, mean %.0f bytes, largest %d; log lines %d\n",
                (unsigned long long)notices,
                double(got) / double(std::max<std::uint64_t>(1, notices)), largest,
                window.log()->lineCount() - firstLine);
    // Growth is per megabyte received: from 100 to 300 MB over a 100 MB flood is 2.00. The peak
    // covers the process's whole life, not just the flood.
    std::printf("RSS: before %.1f MB, after %.1f MB, growth %.2f MB per MB received; peak (VmHWM) "
                "%.1f MB\n",
                rss0, rss1, (rss1 - rss0) / mb, hwm);
    if (o.stallTimer) {
        std::printf("event-loop stall (1 ms precise timer lateness, %zu samples in %.2f s): max "
                    "%.2f ms, p99 %.2f ms, "
                    "p90 %.2f ms, p50 %.2f ms\n",
                    stalls.samples(), double(lastNs - goNs) / 1e9, stalls.maxMs(),
                    stalls.percentileMs(99), stalls.percentileMs(90), stalls.percentileMs(50));
        std::printf(
            "posted-event wait (one posted per tick): max %.2f ms, p99 %.2f ms, p50 %.2f ms\n",
            stalls.postedMaxMs(), stalls.postedPercentileMs(99), stalls.postedPercentileMs(50));
    }

    // Runs after the measuring, so its own cost is in none of the figures above.
    const DecodeResult d = decodeLog(*window.log(), firstLine, o.seed, total);
    std::printf("decoded: expected %llu, received %llu, in order %llu, lost %llu, reordered %llu",
                (unsigned long long)d.expected, (unsigned long long)d.received,
                (unsigned long long)d.matched, (unsigned long long)d.lost,
                (unsigned long long)d.reordered);
    if (d.firstMismatch != UINT64_MAX)
        std::printf(", first mismatch at byte %llu", (unsigned long long)d.firstMismatch);
    std::printf("\n");
    // Closed while the counters captured by reference in the handlers still exist; being declared
    // later, they are destroyed before the window.
    window.port()->setOpen(false);
    // A flood cut short by the watchdog fails here too, as its missing bytes count as lost.
    return d.lost == 0 && d.reordered == 0 && d.received == d.expected ? 0 : 1;
}

} // namespace

} // namespace bench
