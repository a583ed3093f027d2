// zeltorctl against itself: `run` with send + expect pairs against `serve` (echo) over a
// pseudo-terminal, and the time from starting `send` to its first byte on the line. Both are the
// real binary in child processes; this program only starts them, reads their output as it comes
// and stamps it on the monotonic clock.
//   bench_zeltorctl [--pairs 1000] [--runs 5] [--starts 50]

#include "BenchSupport.h"

#include "PtyPeer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Child = bench::Started;

// Starts zeltorctl with `arguments`; its standard input reads `inputPath` when given.
Child start(const std::vector<QByteArray>& arguments, const QByteArray& inputPath = {}) {
    bench::StartOptions options;
    options.inputPath = inputPath;
    return bench::startProgram(ZELTORCTL_BINARY, arguments, options);
}

int reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// One `run` of `pairs` exchanges: the whole run, and each exchange from its "MSG Sent: " line to
// the next one (the answer in between), as the lines reach this process.
void runExchanges(const QString& link, const QString& scriptPath, int pairs, double* totalMs,
                  std::vector<double>* exchangesMs, int* status) {
    const std::int64_t begin = bench::monoNs();
    const Child run = start({"run", "--port", link.toUtf8(), "-"}, scriptPath.toUtf8());
    std::vector<std::int64_t> sentAt;
    sentAt.reserve(std::size_t(pairs) + 1);
    QByteArray pending;
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(run.output, block, sizeof block);
        if (n <= 0)
            break;
        const std::int64_t now = bench::monoNs();
        pending.append(block, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            if (pending.startsWith("MSG Sent: "))
                sentAt.push_back(now);
            pending.remove(0, end + 1);
        }
    }
    *status = reap(run.pid);
    const std::int64_t finished = bench::monoNs();
    ::close(run.output);
    *totalMs = double(finished - begin) / 1e6;
    sentAt.push_back(finished);
    for (std::size_t i = 1; i < sentAt.size(); ++i)
        exchangesMs->push_back(double(sentAt[i] - sentAt[i - 1]) / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    bench::printMachine("bench_zeltorctl");
    const int pairs = int(bench::flagValue(argc, argv, "--pairs", 1000));
    const int runs = int(bench::flagValue(argc, argv, "--runs", 5));
    const int starts = int(bench::flagValue(argc, argv, "--starts", 50));

    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyUSB5-bench-%1").arg(::getpid()));
    const QString scriptPath = dir.filePath("pairs");
    {
        QFile script(scriptPath);
        script.open(QIODevice::WriteOnly);
        for (int i = 0; i < pairs; ++i) {
            const int argument = i & 0xFF;
            script.write(QStringLiteral("send --arg %1\nexpect 128 0 %1 0 0 %2\n")
                             .arg(argument)
                             .arg((128 + argument) & 0xFF)
                             .toUtf8());
        }
    }

    // The device: zeltorctl serve echoing every frame; its output is drained and dropped.
    const Child serve = start({"serve", "--pty", "--link", link.toUtf8()});
    const std::int64_t waitFrom = bench::monoNs();
    while (!QFileInfo::exists(link) && bench::monoNs() - waitFrom < 5'000'000'000)
        ::usleep(1000);
    const int drain = ::fork();
    if (drain == 0) {
        char block[65536];
        while (::read(serve.output, block, sizeof block) > 0) {
        }
        ::_exit(0);
    }

    std::printf("run of %d send + expect pairs against serve (echo) over a pseudo-terminal:\n",
                pairs);
    std::vector<double> totals;
    std::vector<double> all;
    for (int r = 0; r < runs; ++r) {
        double totalMs = 0;
        std::vector<double> exchanges;
        int status = -1;
        runExchanges(link, scriptPath, pairs, &totalMs, &exchanges, &status);
        std::printf("  run %d: exit %d, %.1f ms in all, exchange median %.3f ms, p99 %.3f ms, "
                    "max %.3f ms\n",
                    r + 1, status, totalMs, median(exchanges), percentile(exchanges, 0.99),
                    exchanges.empty() ? 0.0
                                      : *std::max_element(exchanges.begin(), exchanges.end()));
        totals.push_back(totalMs);
        all.insert(all.end(), exchanges.begin(), exchanges.end());
    }
    std::printf("  over %d runs: %.1f ms in all (median run), exchange median %.3f ms, p99 %.3f ms "
                "(aim: at most 1000 ms in all, median at most 1 ms)\n",
                runs, median(totals), median(all), percentile(all, 0.99));
    ::kill(serve.pid, SIGTERM);
    reap(serve.pid);
    reap(drain);

    // Start to the first byte: a fresh process each time, the far end played here.
    PtyPeer peer(QStringLiteral("ttyUSB5-bench-start-%1").arg(::getpid()));
    std::vector<double> firstByteMs;
    for (int s = 0; s < starts; ++s) {
        const std::int64_t begin = bench::monoNs();
        const Child send = start({"send", "--port", peer.linkPath().toUtf8(), "--wait", "0"});
        // Until the port opens the slave, the master reads as hung up: poll and read, not poll
        // alone.
        QByteArray got;
        while (got.size() < 6 && bench::monoNs() - begin < 5'000'000'000) {
            pollfd wait{peer.master(), POLLIN, 0};
            ::poll(&wait, 1, 1);
            char byte[6];
            const ssize_t n = ::read(peer.master(), byte, sizeof byte - std::size_t(got.size()));
            if (n <= 0)
                continue;
            if (got.isEmpty())
                firstByteMs.push_back(double(bench::monoNs() - begin) / 1e6);
            got.append(byte, n);
        }
        char block[4096];
        while (::read(send.output, block, sizeof block) > 0) {
        }
        ::close(send.output);
        reap(send.pid);
    }
    std::printf(
        "start of `zeltorctl send` to its first byte on the line, %d starts: median %.2f ms, "
        "p90 %.2f ms, max %.2f ms (aim: at most 20 ms)\n",
        starts, median(firstByteMs), percentile(firstByteMs, 0.9),
        firstByteMs.empty() ? 0.0 : *std::max_element(firstByteMs.begin(), firstByteMs.end()));
    return 0;
}
