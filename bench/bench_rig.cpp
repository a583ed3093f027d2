// The rig loop: a script of send + expect pairs through `zeltorctl run` against a small C echo,
// alternating round by round with a C loop doing the same exchanges (rig_loop: a frame written,
// six bytes read and compared, blocking calls only). The echo (rig_echo) times both the same
// way, from the first byte of the first frame to the last byte of the last answer, so start-up
// and the port's opening stay out of the figure.
//   bench_rig [--pairs 1000] [--rounds 9] [--zeltorctl PATH]
// zeltorctl's output goes to /dev/null: the figure is the program's, not a reader's.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Waits for a child; its CPU time (user + system, seconds) in `cpu` when asked.
int reap(pid_t pid, double* cpu = nullptr) {
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (cpu)
        *cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

using bench::median;

// Reads one line from a pipe, byte by byte (the echo prints two short lines in all).
QByteArray readLine(int fd) {
    QByteArray line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line.append(c);
    return line;
}

struct Figures {
    double us = -1;  // wall time per exchange, as the echo saw it; negative: the rig failed
    double cpu = -1; // the rig's CPU seconds, start-up included
};

// One round: a fresh echo, the rig on its far end.
Figures round(const std::vector<QByteArray>& rig, const QByteArray& inputPath, int pairs,
              bool addPath) {
    const bench::Started echo = bench::startProgram(RIG_ECHO_BINARY, {QByteArray::number(pairs)});
    const QByteArray path = readLine(echo.output);
    std::vector<QByteArray> arguments(rig.begin() + 1, rig.end());
    if (addPath)
        arguments.insert(arguments.begin() + 2, path); // after "--port"
    else
        arguments.insert(arguments.begin(), path);
    bench::StartOptions options;
    options.keepOutput = false;
    options.inputPath = inputPath;
    const bench::Started started = bench::startProgram(rig.front(), arguments, options);
    Figures figures;
    const int status = reap(started.pid, &figures.cpu);
    if (status != 0)
        ::kill(echo.pid, SIGTERM); // it would wait for the rig's frames for ever
    const QByteArray figure = readLine(echo.output);
    ::close(echo.output);
    reap(echo.pid);
    if (status != 0) {
        std::printf("  %s exited %d\n", rig.front().constData(), status);
        return {};
    }
    figures.us = figure.toDouble() / 1000.0;
    return figures;
}

// The rig's own CPU time per exchange: a round of `pairs` less a round of one, so that start-up
// (for zeltorctl: loading Qt, the look for other holders of the port) drops out.
double cpuPerExchangeUs(const Figures& many, const Figures& one, int pairs) {
    return (many.cpu - one.cpu) / double(pairs - 1) * 1e6;
}

double low(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
double high(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// "--zeltorctl PATH": another build to time (the one before a change), else this build's.
QByteArray zeltorctlBinary(int argc, char** argv) {
    return bench::flagText(argc, argv, "--zeltorctl", ZELTORCTL_BINARY);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    bench::printMachine("bench_rig");
    const int pairs = int(bench::flagValue(argc, argv, "--pairs", 1000));
    const int rounds = int(bench::flagValue(argc, argv, "--rounds", 9));

    QTemporaryDir dir;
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

    const QString onePath = dir.filePath("one");
    {
        QFile script(onePath);
        script.open(QIODevice::WriteOnly);
        script.write("send --arg 0\nexpect 128 0 0 0 0 128\n");
    }

    std::printf("%d exchanges (a frame out, six bytes back) against a C echo, per exchange, "
                "%d rounds alternating (wall: as the echo saw them; CPU: the rig's own, a round "
                "of one exchange taken off):\n",
                pairs, rounds);
    const std::vector<QByteArray> zeltorctl = {zeltorctlBinary(argc, argv), "run", "--port", "-"};
    const std::vector<QByteArray> loop = {RIG_LOOP_BINARY, QByteArray::number(pairs)};
    const std::vector<QByteArray> loopOne = {RIG_LOOP_BINARY, "1"};
    std::vector<double> ours, theirs, ratios, oursCpu, theirsCpu, cpuRatios;
    for (int r = 0; r < rounds; ++r) {
        // Alternating which goes first, so that neither always meets a warmer machine.
        Figures z, c, zOne, cOne;
        const auto runOurs = [&] {
            z = round(zeltorctl, scriptPath.toUtf8(), pairs, true);
            zOne = round(zeltorctl, onePath.toUtf8(), 1, true);
        };
        const auto runTheirs = [&] {
            c = round(loop, {}, pairs, false);
            cOne = round(loopOne, {}, 1, false);
        };
        if (r % 2 == 0) {
            runOurs();
            runTheirs();
        } else {
            runTheirs();
            runOurs();
        }
        const double zCpu = cpuPerExchangeUs(z, zOne, pairs);
        const double cCpu = cpuPerExchangeUs(c, cOne, pairs);
        std::printf("  round %d: wall: zeltorctl run %.1f µs, C loop %.1f µs, %.2fx; CPU: %.1f µs "
                    "against %.1f µs, %.2fx\n",
                    r + 1, z.us, c.us, c.us > 0 ? z.us / c.us : 0.0, zCpu, cCpu,
                    cCpu > 0 ? zCpu / cCpu : 0.0);
        if (z.us > 0 && c.us > 0) {
            ours.push_back(z.us);
            theirs.push_back(c.us);
            ratios.push_back(z.us / c.us);
        }
        if (z.cpu >= 0 && zOne.cpu >= 0 && c.cpu >= 0 && cOne.cpu >= 0 && cCpu > 0) {
            oursCpu.push_back(zCpu);
            theirsCpu.push_back(cCpu);
            cpuRatios.push_back(zCpu / cCpu);
        }
    }
    std::printf("  median wall: zeltorctl run %.1f µs (%.1f-%.1f), C loop %.1f µs (%.1f-%.1f); "
                "ratio %.2fx, round by round %.2f-%.2fx (aim: at most 1.2x)\n",
                median(ours), low(ours), high(ours), median(theirs), low(theirs), high(theirs),
                median(ratios), low(ratios), high(ratios));
    std::printf("  median CPU: zeltorctl run %.1f µs (%.1f-%.1f), C loop %.1f µs (%.1f-%.1f); "
                "ratio %.2fx, round by round %.2f-%.2fx\n",
                median(oursCpu), low(oursCpu), high(oursCpu), median(theirsCpu), low(theirsCpu),
                high(theirsCpu), median(cpuRatios), low(cpuRatios), high(cpuRatios));
    return 0;
}
