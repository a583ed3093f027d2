// zeltorctl serve as a device with the pace of a real line: how close `--paced` comes to the
// rate the far end set, and a reply's `after MS` to its delay, measured at the far end that this
// program plays (the real binary in a child process, the pseudo-terminal's far end opened here).
//   bench_serve_pace [--rounds 5] [--bytes 960]

#include "BenchSupport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

struct Rate {
    speed_t speed;
    int bitsPerSecond;
};

// Reads a line of the child's output (the first: "far end: /dev/pts/N").
QByteArray firstLine(int output) {
    QByteArray line;
    char c = 0;
    while (::read(output, &c, 1) == 1 && c != '\n')
        line.append(c);
    return line;
}

// Sends a frame opening with `first` and reads `count` bytes back: the time to the last, in ms.
double exchange(int farEnd, std::uint8_t first, int count) {
    const unsigned char frame[6] = {first, 0, 0, 0, 0, first};
    const std::int64_t begin = bench::monoNs();
    if (::write(farEnd, frame, sizeof frame) != sizeof frame)
        return -1;
    std::vector<char> block(std::size_t(count) + 64);
    int got = 0;
    while (got < count) {
        pollfd watch{farEnd, POLLIN, 0};
        if (::poll(&watch, 1, 10000) <= 0)
            return -1;
        const ssize_t n = ::read(farEnd, block.data(), block.size());
        if (n > 0)
            got += int(n);
    }
    return double(bench::monoNs() - begin) / 1e6;
}

void setRate(int farEnd, speed_t speed) {
    termios line{};
    ::tcgetattr(farEnd, &line);
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, speed);
    ::cfsetospeed(&line, speed);
    ::tcsetattr(farEnd, TCSANOW, &line);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    bench::printMachine("bench_serve_pace");
    const int rounds = int(bench::flagValue(argc, argv, "--rounds", 5));
    const int bytes = int(bench::flagValue(argc, argv, "--bytes", 960));

    QTemporaryDir dir;
    const QString replies = dir.filePath("replies");
    {
        QFile file(replies);
        file.open(QIODevice::WriteOnly);
        file.write("on 1 * * * * * reply " + QByteArray("7 ").repeated(bytes) + "\n");
        file.write("on 2 * * * * * reply 5 after 250\n");
    }
    for (const bool paced : {true, false}) {
        std::vector<QByteArray> arguments{"serve", "--pty", "--replies", replies.toUtf8()};
        if (paced)
            arguments.push_back("--paced");
        const bench::Started serve = bench::startProgram(ZELTORCTL_BINARY, arguments, {});
        const QByteArray path = firstLine(serve.output).split(' ').last();
        // Its log is read away, so that it never waits for this program.
        const int drain = ::fork();
        if (drain == 0) {
            char block[65536];
            while (::read(serve.output, block, sizeof block) > 0) {
            }
            ::_exit(0);
        }
        const int farEnd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        std::printf("%s, a reply of %d bytes, the last byte's arrival after the frame "
                    "(median of %d; min, max):\n",
                    paced ? "--paced" : "not paced", bytes, rounds);
        for (const Rate rate : {Rate{B2400, 2400}, Rate{B9600, 9600}, Rate{B115200, 115200}}) {
            setRate(farEnd, rate.speed);
            std::vector<double> times;
            for (int r = 0; r < rounds; ++r)
                times.push_back(exchange(farEnd, 1, bytes));
            const double lineMs = bytes * 10.0 * 1000 / rate.bitsPerSecond;
            std::printf(
                "  %6d bit/s: %8.1f ms (%.1f, %.1f); the line's own %.1f ms: %.3fx\n",
                rate.bitsPerSecond, median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), lineMs, median(times) / lineMs);
            if (!paced)
                break; // without the pace the rate makes no difference
        }
        if (paced) {
            setRate(farEnd, B115200);
            std::vector<double> times;
            for (int r = 0; r < rounds; ++r)
                times.push_back(exchange(farEnd, 2, 1));
            std::printf("  'after 250', one byte at 115200 bit/s: %.1f ms (%.1f, %.1f)\n",
                        median(times), *std::min_element(times.begin(), times.end()),
                        *std::max_element(times.begin(), times.end()));
        }
        ::close(farEnd);
        ::kill(serve.pid, SIGTERM);
        ::waitpid(serve.pid, nullptr, 0);
        ::waitpid(drain, nullptr, 0);
        ::close(serve.output);
    }
    return 0;
}
