// `zeltorctl ports` from start to exit, alternating run by run with `zeltorctl --version` (the
// same program loading Qt and doing nothing: the floor a listing stands on), and the files a
// listing opens, counted by strace where it is installed.
//   bench_ports [--runs 21] [--zeltorctl PATH]

#include "BenchSupport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <sys/wait.h>
#include <vector>

namespace {

using bench::median;

// Wall milliseconds of one run, its output dropped.
double timeRun(const QByteArray& binary, const std::vector<QByteArray>& arguments) {
    bench::StartOptions options;
    options.keepOutput = false;
    options.quietErrors = true;
    const std::int64_t begin = bench::monoNs();
    const bench::Started run = bench::startProgram(binary, arguments, options);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    return double(bench::monoNs() - begin) / 1e6;
}

// The calls of `syscall` that `arguments` makes, as strace -f -c counts them; -1 without strace.
int countCalls(const QString& strace, const QByteArray& binary, const QStringList& arguments,
               const QString& syscall) {
    QProcess process;
    process.start(strace, QStringList{"-f", "-c", "-e", "trace=" + syscall, "-o", "/dev/stderr",
                                      QString::fromLocal8Bit(binary)} +
                              arguments);
    process.waitForFinished(30000);
    const QString table = QString::fromUtf8(process.readAllStandardError());
    const QRegularExpression row(
        QStringLiteral("^\\s*[0-9.]+\\s+[0-9.]+\\s+\\d+\\s+(\\d+)\\s+(?:\\d+\\s+)?") + syscall +
            QStringLiteral("$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = row.match(table);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// "--zeltorctl PATH": another build to time (the one before a change), else this build's.
QByteArray zeltorctlBinary(int argc, char** argv) {
    return bench::flagText(argc, argv, "--zeltorctl", ZELTORCTL_BINARY);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    bench::printMachine("bench_ports");
    const int runs = int(bench::flagValue(argc, argv, "--runs", 21));
    const QByteArray binary = zeltorctlBinary(argc, argv);

    std::vector<double> listing, floor, ratios;
    timeRun(binary, {"ports"}); // the first run pays for the page cache
    for (int r = 0; r < runs; ++r) {
        double ports = 0;
        double version = 0;
        if (r % 2 == 0) {
            ports = timeRun(binary, {"ports"});
            version = timeRun(binary, {"--version"});
        } else {
            version = timeRun(binary, {"--version"});
            ports = timeRun(binary, {"ports"});
        }
        listing.push_back(ports);
        floor.push_back(version);
        ratios.push_back(ports / version);
    }
    std::printf("zeltorctl ports, %d runs alternating with zeltorctl --version: median %.1f ms "
                "(%.1f-%.1f), --version %.1f ms; %.2fx the program's start (aim: at most 10 ms)\n",
                runs, median(listing), *std::min_element(listing.begin(), listing.end()),
                *std::max_element(listing.begin(), listing.end()), median(floor), median(ratios));

    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        std::printf("files opened: strace is not installed, not counted\n");
        return 0;
    }
    const int ports = countCalls(strace, binary, {"ports"}, QStringLiteral("openat"));
    const int version = countCalls(strace, binary, {"--version"}, QStringLiteral("openat"));
    std::printf("files opened (openat, strace -f -c): zeltorctl ports %d, zeltorctl --version %d, "
                "so %d by the listing itself\n",
                ports, version, ports >= 0 && version >= 0 ? ports - version : -1);
    return 0;
}
