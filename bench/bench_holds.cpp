// The look for other holders of a device against a process table of thousands of sleeping
// processes: how long the look takes, how long the opening thread's event loop goes without
// answering while a port opens, and how long `zeltorctl send` takes from its start to its first
// byte on the line. The sleepers are children of one small process forked before Qt starts; each
// has three handles (standard input, output, error), as a daemon or a shell's job would.
//   bench_holds [--counts 0,1000,5000,10000] [--looks 20] [--opens 20] [--starts 20]

#include "BenchSupport.h"

#include "EventLoopProbe.h"
#include "PtyPeer.h"
#include "SerialHost.h"
#include "TestPorts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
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

    void end() const {
        ::kill(-parent, SIGKILL);
        int status = 0;
        ::waitpid(parent, &status, 0);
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
    double median = 0;
    double max = 0;
};

Figures figures(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

// Starts `zeltorctl send` on `path` and waits for its first byte at `peer`.
double firstByteMs(PtyPeer& peer) {
    const QByteArray binary = ZELTORCTL_BINARY;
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
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--counts") == 0)
            counts = QString::fromLocal8Bit(argv[i + 1]).split(QLatin1Char(','));
    }
    const int looks = int(bench::flagValue(argc, argv, "--looks", 20));
    const int opens = int(bench::flagValue(argc, argv, "--opens", 20));
    const int starts = int(bench::flagValue(argc, argv, "--starts", 20));
    std::printf("cores: %u\n", std::thread::hardware_concurrency());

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
        std::printf("%ld sleeping processes (%d processes on the machine):\n", count,
                    processCount());

        std::vector<double> lookMs;
        for (int i = 0; i < looks; ++i) {
            QElapsedTimer clock;
            clock.start();
            const PortProbe probe = SerialHost::probe(peer.linkPath());
            lookMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (!probe.isFree())
                std::printf("  the device is not free: %s\n", qPrintable(probe.describeHold()));
        }
        const Figures look = figures(lookMs);
        std::printf("  the look (a probe of the device): median %.1f ms, max %.1f ms "
                    "(aim at 10,000: at most 50 ms)\n",
                    look.median, look.max);

        std::vector<double> openMs;
        std::vector<double> waitMs;
        for (int i = 0; i < opens; ++i) {
            auto port = portFor(peer);
            EventLoopProbe answering(1);
            QElapsedTimer clock;
            clock.start();
            try {
                port->setOpen(true);
            } catch (const std::exception& e) {
                std::printf("  open failed: %s\n", e.what());
            }
            openMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            waitMs.push_back(answering.longestGapMs());
            port->setOpen(false);
        }
        const Figures open = figures(openMs);
        const Figures wait = figures(waitMs);
        std::printf("  open of a free port: median %.1f ms, max %.1f ms; the thread's longest "
                    "wait meanwhile: median %.1f ms, max %.1f ms (aim at 10,000: at most 16 ms)\n",
                    open.median, open.max, wait.median, wait.max);

        std::vector<double> firstMs;
        for (int i = 0; i < starts; ++i)
            firstMs.push_back(firstByteMs(peer));
        const Figures first = figures(firstMs);
        std::printf("  `zeltorctl send`, start to first byte: median %.1f ms, max %.1f ms "
                    "(aim: at most twice the figure with no sleepers)\n",
                    first.median, first.max);
        std::fflush(stdout);
    }
    sleepers.end();
    return 0;
}
