#include "Ingest.h"

#include "BenchSupport.h"

#include "LogView.h"
#include "PtyPeer.h"
#include "TSerialPort.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace bench {

namespace {

struct Peer {
    int pid = -1;
    int control = -1; // write 'g' to start the flood, 'q' to let the far end go
    int done = -1;    // says 'd' once the last byte is written
};

// The far end waits for the go, floods, then holds the line open until told to let go, so
// that the reader never sees a hang-up before it took every byte.
Peer startFloodPeer(PtyPeer& pty, std::uint64_t seed, std::uint64_t total, double pace,
                    std::size_t group = 0, std::size_t writeBytes = 65536) {
    int fds[2];
    int doneFds[2];
    if (pipe(fds) != 0 || pipe(doneFds) != 0)
        std::perror("pipe");
    Peer peer;
    peer.pid = forkChild([&]() {
        close(fds[1]);
        close(doneFds[0]);
        char c = 0;
        if (!readAll(fds[0], &c, 1) || c != 'g')
            return 1;
        flood(pty.master(), seed, total, pace, group, writeBytes);
        writeAll(doneFds[1], "d", 1);
        while (readAll(fds[0], &c, 1) && c != 'q') {
        }
        return 0;
    });
    close(fds[0]);
    close(doneFds[1]);
    pty.closeMaster();
    peer.control = fds[1];
    peer.done = doneFds[0];
    return peer;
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
    const char* close = got ? std::strrchr(line, ')') : nullptr;
    return close && close[1] == ' ' && close[2] == 'S';
}

void tell(const Peer& peer, char c) {
    writeAll(peer.control, &c, 1);
}

double rawLimit(std::uint64_t total, std::uint64_t seed, double pace, std::size_t group) {
    PtyPeer pty;
    makeFarEnd(pty);
    const Peer peer = startFloodPeer(pty, seed, total, pace, group);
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
        if (got == 0)
            first = monoNs();
        got += std::uint64_t(n);
    }
    const double seconds = double(monoNs() - first) / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    tell(peer, 'q');
    close(fd);
    waitChild(peer.pid, false);
    const double rate = double(got) / 1e6 / seconds;
    std::printf("raw pty reader: %.1f MB in %.3f s = %.1f MB/s, %.4f CPU-s per MB (reader), "
                "%.2f %% of one core\n",
                double(got) / 1e6, seconds, rate, cpu / (double(got) / 1e6), 100 * cpu / seconds);
    return rate;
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
        if (now != got) {
            got = now;
            lastChangeNs = endNs = t;
        } else if (t - lastChangeNs > 15000000000LL) {
            break;
        }
        if (got < (long long)total)
            usleep(100);
    }
    kill(cat.pid, SIGTERM);
    int status = 0;
    rusage usage{};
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

} // namespace

int runIngest(int& argc, char** argv, const IngestOptions& o) {
    const auto total = std::uint64_t(o.mb * 1e6);
    std::printf("flood: %.1f MB (10^6 bytes), %s\n", o.mb,
                o.paceMBps > 0 ? qPrintable(QStringLiteral("paced at %1 MB/s").arg(o.paceMBps))
                               : "as fast as the tty takes it");
    if (o.paceMBps <= 0)
        std::printf("far end writes %zu bytes at a time\n", o.writeBytes);
    const double raw = o.raw ? rawLimit(total, o.seed, o.paceMBps, std::size_t(o.groupBytes)) : 0;
    const CatFigures cat =
        o.cat && o.paceMBps <= 0 ? catLimit(total, o.seed, o.writeBytes) : CatFigures{};

    PtyPeer pty;
    makeFarEnd(pty);
    const Peer peer =
        startFloodPeer(pty, o.seed, total, o.paceMBps, std::size_t(o.groupBytes), o.writeBytes);

    ensureOffscreen();
    QApplication app(argc, argv);
    WindowDriver window;
    window.window()->show();
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    if (!o.receiveThread)
        window.port()->setReceivePacing(-1);
    std::printf("window's port reads %s\n", o.receiveThread
                                                ? "on a thread of its own, paced as the log draws"
                                                : "on the window's thread");
    if (!openOn(window, pty.slavePath())) {
        tell(peer, 'q');
        return 2;
    }
    const int firstLine = window.log()->lineCount();

    std::uint64_t got = 0;
    std::uint64_t notices = 0;
    int largest = 0;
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
                         if (got >= total)
                             QApplication::quit();
                     });
    QTimer watchdog;
    std::uint64_t seen = 0;
    std::int64_t lastChangeNs = monoNs();
    QObject::connect(&watchdog, &QTimer::timeout, &app, [&] {
        const std::int64_t now = monoNs();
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
    const double rss0 = vmRSSMB();
    const double cpu0 = cpuSeconds();
    if (o.stallTimer)
        stalls.start();
    const std::int64_t goNs = monoNs();
    tell(peer, 'g');
    app.exec();
    if (o.stallTimer)
        stalls.stop();
    const double cpu = cpuSeconds() - cpu0;
    const double rss1 = vmRSSMB();
    const double hwm = vmHWMMB();
    tell(peer, 'q');
    waitChild(peer.pid, true);

    const double mb = double(got) / 1e6;
    const double span = double(lastNs - firstNs) / 1e9;
    const double rate = mb / span;
    std::printf(
        "window: %.1f MB logged in %.3f s (first to last byte) = %.2f MB/s; from go: %.2f MB/s\n",
        mb, span, rate, mb / (double(lastNs - goNs) / 1e9));
    if (raw > 0 && o.paceMBps <= 0)
        std::printf("window / raw = %.3f\n", rate / raw);
    std::printf("window CPU: %.3f s = %.4f CPU-s per MB, %.2f %% of one core (%s)\n", cpu, cpu / mb,
                100 * cpu / (double(lastNs - goNs) / 1e9),
                o.stallTimer ? "incl. the 1 ms stall timer" : "no stall timer");
    if (cat.rate > 0)
        std::printf("window / cat: rate %.3f (from go: %.2f / %.1f MB/s), CPU per MB %.2f\n",
                    mb / (double(lastNs - goNs) / 1e9) / cat.rate,
                    mb / (double(lastNs - goNs) / 1e9), cat.rate, cpu / mb / cat.cpuPerMB);
    std::printf("notifications: %llu, mean %.0f bytes, largest %d; log lines %d\n",
                (unsigned long long)notices,
                double(got) / double(std::max<std::uint64_t>(1, notices)), largest,
                window.log()->lineCount() - firstLine);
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

    const DecodeResult d = decodeLog(*window.log(), firstLine, o.seed, total);
    std::printf("decoded: expected %llu, received %llu, in order %llu, lost %llu, reordered %llu",
                (unsigned long long)d.expected, (unsigned long long)d.received,
                (unsigned long long)d.matched, (unsigned long long)d.lost,
                (unsigned long long)d.reordered);
    if (d.firstMismatch != UINT64_MAX)
        std::printf(", first mismatch at byte %llu", (unsigned long long)d.firstMismatch);
    std::printf("\n");
    window.port()->setOpen(false);
    return d.lost == 0 && d.reordered == 0 && d.received == d.expected ? 0 : 1;
}

} // namespace bench
