// The look for other holders of a device against a process table of thousands of sleeping
// processes: how long the look takes, how long `zeltorctl send` takes from its start to its first
// byte on the line, both beside their floor (handle_scan: the plainest C loop over the same
// handles, with as many threads as this process may use processors), and how long the opening
// thread's event loop goes without answering while a port opens. The look, the floor and `send`
// take turns, round by round, so that the shared machine's load weighs on each alike. The
// sleepers are children of one small process forked before Qt starts; each has five handles
// (standard input, output, error and its parent's two pipe ends), as a daemon or a shell's job
// would have a few.
//   taskset -c 0-3 bench_holds [--counts 0,1000,5000,10000] [--rounds 20] [--opens 20]
//                              [--zeltorctl PATH]

#include "BenchSupport.h"

#include "EventLoopProbe.h"
#include "PtyPeer.h"
#include "SerialHost.h"
#include "TestPorts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The parent of the sleepers: told a total on its pipe, it forks until that many sleep, then
// answers with one byte. It lives in a process group of its own, so that one signal ends all.
struct Sleepers {
    pid_t parent = -1;
    int order = -1;
    int answer = -1;

    static Sleepers start() {
        int down[2];
        int up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0)
            return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::close(down[1]);
            ::close(up[0]);
            long have = 0;
            long want = 0;
            while (::read(down[0], &want, sizeof want) == sizeof want) {
                for (; have < want; ++have) {
                    const pid_t child = ::fork();
                    if (child == 0) {
                        for (;;)
                            ::pause();
                    }
                    if (child < 0)
                        break;
                }
                const char done = 1;
                if (::write(up[1], &done, 1) != 1)
                    break;
            }
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        return {pid, down[1], up[0]};
    }

    bool grow(long total) const {
        char done = 0;
        return ::write(order, &total, sizeof total) == sizeof total &&
               ::read(answer, &done, 1) == 1;
    }

    // Kills them all and waits until the last has gone (their new parent reaps them), so that
    // the next figures do not count the dying.
    void end() const {
        ::kill(-parent, SIGKILL);
        int status = 0;
        ::waitpid(parent, &status, 0);
        for (int i = 0; i < 3000 && ::kill(-parent, 0) == 0; ++i)
            ::usleep(10'000);
    }
};

int processCount() {
    int count = 0;
    QDir proc(QStringLiteral("/proc"));
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        name.toInt(&number);
        count += number ? 1 : 0;
    }
    return count;
}

struct Figures {
    double min = 0;
    double median = 0;
    double max = 0;
};

Figures figures(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

QByteArray text(const Figures& f) {
    return QByteArray::number(f.min, 'f', 1) + " / " + QByteArray::number(f.median, 'f', 1) +
           " / " + QByteArray::number(f.max, 'f', 1);
}

QByteArray ratioText(const Figures& f) {
    return QByteArray::number(f.min, 'f', 2) + "x / " + QByteArray::number(f.median, 'f', 2) +
           "x / " + QByteArray::number(f.max, 'f', 2) + "x";
}

// The processors this process may run on (taskset's, a container's).
int allowedCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? fields[0] + ' ' + fields[1] + ' ' + fields[2] : "unknown";
}

// One look of the floor: handle_scan on `device` with `threads` threads; -1 when it fails.
double floorMs(const QString& device, int threads) {
    const bench::Started scan = bench::startProgram(
        HANDLE_SCAN_BINARY, {device.toLocal8Bit(), QByteArray::number(threads), "1"});
    if (scan.pid < 0)
        return -1;
    QByteArray output;
    char block[256];
    for (ssize_t n; (n = ::read(scan.output, block, sizeof block)) != 0;) {
        if (n > 0)
            output.append(block, int(n));
        else if (errno != EINTR)
            break;
    }
    ::close(scan.output);
    const int status = bench::waitChild(scan.pid, false);
    bool ok = false;
    const double ms = output.split(' ').first().toDouble(&ok);
    return status == 0 && ok ? ms : -1;
}

// Starts `zeltorctl send` on `path` and waits for its first byte at `peer`.
double firstByteMs(PtyPeer& peer, const QByteArray& binary) {
    const QByteArray path = peer.linkPath().toUtf8();
    const std::int64_t begin = bench::monoNs();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execl(binary.constData(), binary.constData(), "send", "--port", path.constData(),
                "--wait", "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    double firstMs = -1;
    QByteArray got;
    while (got.size() < 6 && bench::monoNs() - begin < 10'000'000'000) {
        pollfd wait{peer.master(), POLLIN, 0};
        ::poll(&wait, 1, 1);
        char bytes[6];
        const ssize_t n = ::read(peer.master(), bytes, sizeof bytes - std::size_t(got.size()));
        if (n <= 0)
            continue;
        if (got.isEmpty())
            firstMs = double(bench::monoNs() - begin) / 1e6;
        got.append(bytes, n);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return firstMs;
}

} // namespace

int main(int argc, char** argv) {
    // Forked before Qt makes any thread or mapping of its own.
    const Sleepers sleepers = Sleepers::start();
    QCoreApplication application(argc, argv);
    bench::printMachine("bench_holds");
    if (sleepers.parent < 0) {
        std::printf("cannot start the sleeping processes\n");
        return 1;
    }
    QStringList counts = QStringLiteral("0,1000,5000,10000").split(QLatin1Char(','));
    QByteArray zeltorctl = ZELTORCTL_BINARY;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--counts") == 0)
            counts = QString::fromLocal8Bit(argv[i + 1]).split(QLatin1Char(','));
        if (qstrcmp(argv[i], "--zeltorctl") == 0)
            zeltorctl = argv[i + 1];
    }
    const int rounds = std::max(1, int(bench::flagValue(argc, argv, "--rounds", 20)));
    const int opens = int(bench::flagValue(argc, argv, "--opens", 20));
    const int cores = allowedCores();
    std::printf("processors this benchmark may use: %d (taskset -c 0-3 for the 4 of the aim); "
                "the floor runs %d threads\n",
                cores, cores);
    std::printf("load average at the start: %s\n", loadAverage().constData());

    PtyPeer peer(QStringLiteral("ttyZB%1").arg(::getpid()));
    if (!peer.isOpen()) {
        sleepers.end();
        return 1;
    }
    for (const QString& countText : counts) {
        const long count = countText.toLong();
        if (!sleepers.grow(count)) {
            std::printf("could not start %ld sleeping processes\n", count);
            break;
        }
        std::printf("%ld sleeping processes (%d processes on the machine), load %s:\n", count,
                    processCount(), loadAverage().constData());

        // Round by round: the floor, the look, `send`; each ratio against the floor of its round.
        std::vector<double> floorsMs;
        std::vector<double> lookMs;
        std::vector<double> firstMs;
        std::vector<double> lookRatios;
        std::vector<double> firstRatios;
        for (int i = 0; i < rounds; ++i) {
            const double floor = floorMs(peer.linkPath(), cores);
            QElapsedTimer clock;
            clock.start();
            const PortProbe probe = SerialHost::probe(peer.linkPath());
            const double look = double(clock.nsecsElapsed()) / 1e6;
            if (!probe.isFree())
                std::printf("  the device is not free: %s\n", qPrintable(probe.describeHold()));
            const double first = firstByteMs(peer, zeltorctl);
            if (floor <= 0 || first < 0) {
                std::printf("  %s failed\n",
                            floor <= 0 ? "the floor (handle_scan)" : "`zeltorctl send`");
                continue;
            }
            floorsMs.push_back(floor);
            lookMs.push_back(look);
            firstMs.push_back(first);
            lookRatios.push_back(look / floor);
            firstRatios.push_back(first / floor);
        }
        std::printf("  min / median / max of %d rounds:\n", rounds);
        std::printf("  the floor (handle_scan, %d threads): %s ms\n", cores,
                    text(figures(floorsMs)).constData());
        std::printf("  the look (a probe of the device):  %s ms, against the floor %s "
                    "(aim at 10,000 on 4 cores: at most 1.2x)\n",
                    text(figures(lookMs)).constData(), ratioText(figures(lookRatios)).constData());
        std::printf("  `zeltorctl send`, start to first byte: %s ms, against the floor %s\n",
                    text(figures(firstMs)).constData(),
                    ratioText(figures(firstRatios)).constData());
        std::fflush(stdout);

        std::vector<double> openMs;
        std::vector<double> waitMs;
        std::vector<double> wallWaitMs;
        for (int i = 0; i < opens; ++i) {
            auto port = portFor(peer);
            EventLoopProbe answering(1);
            // The same gaps by the wall clock: with the time the thread stood ready for a
            // processor, which the look's helpers may have taken from it.
            QElapsedTimer wall;
            wall.start();
            qint64 lastTickNs = 0;
            qint64 longestNs = 0;
            QTimer ticker;
            ticker.setTimerType(Qt::PreciseTimer);
            QObject::connect(&ticker, &QTimer::timeout, [&] {
                const qint64 now = wall.nsecsElapsed();
                longestNs = std::max(longestNs, now - lastTickNs);
                lastTickNs = now;
            });
            ticker.start(1);
            QElapsedTimer clock;
            clock.start();
            try {
                port->setOpen(true);
            } catch (const std::exception& e) {
                std::printf("  open failed: %s\n", e.what());
            }
            openMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            waitMs.push_back(answering.longestGapMs());
            wallWaitMs.push_back(double(std::max(longestNs, wall.nsecsElapsed() - lastTickNs)) /
                                 1e6);
            port->setOpen(false);
        }
        if (opens > 0) {
            std::printf("  open of a free port: %s ms; the thread's longest wait meanwhile: %s ms "
                        "(aim at 10,000: at most 16 ms), by the wall clock %s ms\n",
                        text(figures(openMs)).constData(), text(figures(waitMs)).constData(),
                        text(figures(wallWaitMs)).constData());
        }
        std::fflush(stdout);
    }
    std::printf("load average at the end: %s\n", loadAverage().constData());
    sleepers.end();
    return 0;
}
