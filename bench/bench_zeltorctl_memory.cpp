// zeltorctl's memory and reading speed: scripts of each kind of line read and checked (peak
// resident memory against the aim of twice the file plus 32 MB, and MB/s against 50), a device
// that streams while a script sleeps, and a far end that never takes serve's answers. The real
// binary in child processes; the figures come from the kernel (wait4, /proc/PID/status).
//   bench_zeltorctl_memory [--mb 100] [--seconds 5]

#include "BenchSupport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Child = bench::Started;

// The streaming and script runs pass false for `keepOutput`; only answersNobodyTakes passes true,
// because it has to read the terminal's path from the child's first line.
Child start(const std::vector<QByteArray>& arguments, bool keepOutput) {
    bench::StartOptions options;
    options.keepOutput = keepOutput;
    options.quietErrors = true;
    return bench::startProgram(ZELTORCTL_BINARY, arguments, options);
}

// Peak resident memory in MB of a process still running (VmHWM).
double peakMb(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmHWM:   51200 kB" loses its six-character label and its padding, then gives
    // 51200 as its first word, which is 50 MB after the division.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    // A process that has exited but is not yet reaped has no VmHWM line, so it ends up here as 0.
    // Callers therefore read the peak before they call end().
    return 0;
}

// Blocks until the child is gone, so `pid` must be a child of this process that nothing has waited
// for yet.
void end(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Raw mode turns off echo, line editing and the translation of newlines and signal characters.
// Without it the terminal would change the binary bytes or send them back.
void makeRaw(int handle) {
    termios raw{};
    ::tcgetattr(handle, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(handle, TCSANOW, &raw);
}

// Each kind of line, repeated to about `mb` MB.
void scripts(const QTemporaryDir& dir, int mb) {
    struct Kind {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing. Only the
        // --arg kind uses the index, so that each of its lines differs from the others.
        QByteArray (*line)(int i);
    };
    const Kind kinds[] = {
        {"sleep 0", [](int) { return QByteArray("sleep 0\n"); }},
        {"send", [](int) { return QByteArray("send\n"); }},
        {"send --arg N (each line another)",
         [](int i) { return "send --arg " + QByteArray::number(i) + "\n"; }},
        {"expect 128 0 0 0 0 128", [](int) { return QByteArray("expect 128 0 0 0 0 128\n"); }},
    };
    std::printf("script read and checked (no port: the run ends once it is read)\n");
    for (const Kind& kind : kinds) {
        const QString path = dir.filePath(QStringLiteral("script"));
        qint64 size = 0;
        {
            // The inner scope closes the file, which flushes it, before the child opens the same
            // path.
            QFile file(path);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            QByteArray block;
            for (int i = 0; size < qint64(mb) * 1024 * 1024; ++i) {
                block += kind.line(i);
                // Lines are gathered into blocks of about 1 MB to keep the number of writes low.
                // `size` grows only here, and the second test matches the loop's own end
                // condition, so the last partial block is written before the loop can finish. With
                // --mb 1, 131072 lines of "sleep 0" (8 bytes each) make exactly one block.
                if (block.size() >= 1 << 20 || size + block.size() >= qint64(mb) * 1024 * 1024) {
                    file.write(block);
                    size += block.size();
                    block.clear();
                }
            }
        }
        QElapsedTimer clock;
        clock.start();
        const Child child = start({"run", QFile::encodeName(path)}, false);
        int status = 0;
        // wait4 reaps this one child and fills in its usage alone. getrusage with RUSAGE_CHILDREN
        // would give the largest of all children so far, and a big early run would hide the later
        // ones.
        rusage usage{};
        ::wait4(child.pid, &status, 0, &usage);
        // The time runs from before the start of the process until it is reaped, so MB/s includes
        // start and exit; a small --mb makes that share larger.
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const double fileMb = double(size) / (1024 * 1024);
        // Linux gives ru_maxrss in kilobytes.
        const double peak = double(usage.ru_maxrss) / 1024;
        std::printf("  %-34s %6.1f MB file: peak %7.1f MB (aim <= %6.1f), %6.1f MB/s, status %d\n",
                    kind.name, fileMb, peak, 2 * fileMb + 32, fileMb / seconds,
                    WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        QFile::remove(path);
    }
}

// A device that streams as fast as the pseudo-terminal takes it while the script sleeps.
void streamWhileSleeping(const QTemporaryDir& dir, int seconds) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return;
    // This process keeps the slave open until the end, so the master does not read as hung up
    // before the child has opened the port.
    makeRaw(slave);
    const QString script = dir.filePath(QStringLiteral("sleep"));
    {
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        // The sleep outlasts the measurement: with 5 seconds it is 7000 ms, against half a second
        // of waiting and 5 seconds of streaming. The script is thus still asleep when the peak is
        // read.
        file.write("sleep " + QByteArray::number((seconds + 2) * 1000) + "\n");
    }
    const Child child = start({"run", "--port", name, QFile::encodeName(script)}, false);
    // Gives the child time to start and open the port before bytes arrive.
    QThread::msleep(500);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    const QByteArray block(1 << 16, char(7));
    qint64 sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        // The master does not block, so a write may take only part of the block, or fail while the
        // terminal's buffer is full. The loop then waits briefly and tries again; as every byte is
        // the same, it does not matter where a block was cut.
        const ssize_t n = ::write(master, block.constData(), size_t(block.size()));
        if (n > 0)
            sent += n;
        else
            QThread::usleep(200);
    }
    std::printf("run: %.1f MB streamed during a sleep in %d s: peak resident %.1f MB\n",
                double(sent) / (1024 * 1024), seconds, peakMb(child.pid));
    end(child.pid);
    ::close(master);
    ::close(slave);
}

// Frames to serve --pty from a far end that never reads an answer: echoed, or each answered by
// `replyBytes` bytes.
void answersNobodyTakes(const QTemporaryDir& dir, int seconds, int replyBytes) {
    std::vector<QByteArray> arguments{"serve", "--pty"};
    if (replyBytes > 0) {
        QByteArray rule = "on * * * * * * reply";
        for (int i = 0; i < replyBytes; ++i)
            rule += ' ' + QByteArray::number(i % 251);
        const QString path = dir.filePath(QStringLiteral("replies"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(rule + '\n') < 0)
            return;
        file.close();
        arguments.insert(arguments.end(), {"--replies", QFile::encodeName(path)});
    }
    const Child child = start(arguments, true);
    QByteArray first;
    char c = 0;
    while (!first.endsWith('\n') && ::read(child.output, &c, 1) == 1)
        first += c;
    const int farEnd =
        ::open(first.trimmed().split(' ').last().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (farEnd < 0)
        return;
    makeRaw(farEnd);
    ::fcntl(child.output, F_SETFL, O_NONBLOCK);
    QThread::msleep(200);
    const double idleMb = peakMb(child.pid);
    const char frame[6] = {char(128), 0, 0, 0, 0, char(128)};
    QByteArray block;
    for (int i = 0; i < 2000; ++i)
        block.append(frame, 6);
    qint64 sent = 0;
    QElapsedTimer clock;
    clock.start();
    char sink[1 << 16];
    while (clock.elapsed() < seconds * 1000) {
        const ssize_t n = ::write(farEnd, block.constData(), size_t(block.size()));
        if (n > 0)
            sent += n;
        while (::read(child.output, sink, sizeof sink) > 0) {
        }
        QThread::usleep(200);
    }
    const QByteArray answers =
        replyBytes > 0 ? QByteArray::number(replyBytes) + "-byte answers" : "echoes";
    std::printf("serve, %s: %.3f MB of frames taken in %d s, no answer read: peak resident "
                "%.1f MB (%.1f MB before the frames)\n",
                answers.constData(), double(sent) / (1024 * 1024), seconds, peakMb(child.pid),
                idleMb);
    end(child.pid);
    ::close(farEnd);
    ::close(child.output);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    int mb = 100;
    int seconds = 5;
    const QStringList arguments = application.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--mb")
            mb = arguments[i + 1].toInt();
        else if (arguments[i] == "--seconds")
            seconds = arguments[i + 1].toInt();
    }
    QTemporaryDir dir;
    scripts(dir, mb);
    streamWhileSleeping(dir, seconds);
    answersNobodyTakes(dir, seconds, 0);
    answersNobodyTakes(dir, seconds, 60000);
    return 0;
}
