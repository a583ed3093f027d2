// A session's exchange against a one-shot command per frame, in one run: the same frames to the
// same echo (a child process on a pseudo-terminal's far end, plain blocking calls), timed from
// this side on the monotonic clock.
//   session   `zeltorctl --json session` started once; one exchange is a send request and an
//             expect request of its echo, from writing the first to reading the second's answer
//   send      `zeltorctl send --wait 0` per frame, from its start to its end (the frame only:
//             nothing read back)
//   run       `zeltorctl run -` per frame with a send and an expect of its echo, start to end
//   bench_session [--frames 200] [--shots 40]
// Figures: median and mean per frame, and how many times a one-shot frame takes the session's.

#include "BenchSupport.h"

#include "PtyPeer.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <numeric>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double mean(const std::vector<double>& values) {
    return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / values.size();
}

int reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The device: sends back every byte as it comes. Between two one-shot commands nobody has the
// slave open and a read fails with EIO: it looks again a little later.
int echo(int master) {
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(master, block, sizeof block);
        if (n > 0) {
            if (!bench::writeAll(master, block, std::size_t(n)))
                ::usleep(200);
            continue;
        }
        if (n < 0 && (errno == EIO || errno == EINTR || errno == EAGAIN)) {
            ::usleep(200);
            continue;
        }
        return 0;
    }
}

// The frame of argument i, as the window composes it: 128 0 i i>>8 i>>16 checksum.
std::vector<int> frameOf(int i) {
    std::vector<int> frame{128, 0, i & 255, (i >> 8) & 255, (i >> 16) & 255, 0};
    frame[5] = (frame[0] + frame[1] + frame[2] + frame[3] + frame[4]) & 255;
    return frame;
}

std::string byteList(const std::vector<int>& bytes, const char* between) {
    std::string text;
    for (std::size_t k = 0; k < bytes.size(); ++k)
        text += (k ? between : "") + std::to_string(bytes[k]);
    return text;
}

// Reads one line from a blocking descriptor; false at its end.
bool readLine(int fd, std::string& buffer, std::string* line) {
    for (;;) {
        const std::size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            *line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return true;
        }
        char block[4096];
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n <= 0)
            return false;
        buffer.append(block, std::size_t(n));
    }
}

} // namespace

int main(int argc, char** argv) {
    bench::printMachine("bench_session");
    const int frames = int(bench::flagValue(argc, argv, "--frames", 200));
    const int shots = int(bench::flagValue(argc, argv, "--shots", 40));
    std::signal(SIGPIPE, SIG_IGN);

    PtyPeer pty;
    bench::makeFarEnd(pty);
    const QByteArray port = pty.slavePath().toLocal8Bit();
    const int device = bench::forkChild([&] { return echo(pty.master()); });
    QTemporaryDir dir;

    // The session: its standard input a fifo this side writes.
    const QByteArray fifo = dir.filePath("requests").toLocal8Bit();
    ::mkfifo(fifo.constData(), 0600);
    bench::StartOptions options;
    options.inputPath = fifo;
    const bench::Started session =
        bench::startProgram(ZELTORCTL_BINARY, {"--json", "--port", port, "session"}, options);
    const int requests = ::open(fifo.constData(), O_WRONLY);
    std::string buffer;
    std::string answer;
    std::vector<double> sessionMs;
    int missed = 0;
    for (int i = 0; i <= frames; ++i) {
        const std::vector<int> frame = frameOf(i);
        const std::string send = "{\"send\": {\"arg\": " + std::to_string(i) + "}}\n";
        const std::string expect =
            "{\"expect\": [" + byteList(frame, ", ") + "], \"within\": 2000}\n";
        const std::int64_t start = bench::monoNs();
        bench::writeAll(requests, send.data(), send.size());
        readLine(session.output, buffer, &answer);
        bench::writeAll(requests, expect.data(), expect.size());
        readLine(session.output, buffer, &answer);
        if (answer.find("\"met\":true") == std::string::npos)
            ++missed;
        if (i > 0) // the first waits for the echo's first look at the line
            sessionMs.push_back(double(bench::monoNs() - start) / 1e6);
    }
    const std::string close = "{\"close\": true}\n";
    bench::writeAll(requests, close.data(), close.size());
    readLine(session.output, buffer, &answer);
    ::close(requests);
    ::close(session.output);
    const int sessionStatus = reap(session.pid);

    // One command per frame.
    std::vector<double> sendMs;
    std::vector<double> runMs;
    int failedShots = 0;
    bench::StartOptions quiet;
    quiet.keepOutput = false;
    for (int i = 1; i <= shots; ++i) {
        std::int64_t start = bench::monoNs();
        const bench::Started send = bench::startProgram(
            ZELTORCTL_BINARY,
            {"--port", port, "send", "--arg", QByteArray::number(i), "--wait", "0"}, quiet);
        failedShots += reap(send.pid) != 0;
        sendMs.push_back(double(bench::monoNs() - start) / 1e6);

        const QByteArray script = dir.filePath("script").toLocal8Bit();
        QFile file(QString::fromLocal8Bit(script));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("send --arg " + QByteArray::number(i) + "\nexpect " +
                   QByteArray::fromStdString(byteList(frameOf(i), " ")) + " within 2000\n");
        file.close();
        bench::StartOptions fromScript = quiet;
        fromScript.inputPath = script;
        start = bench::monoNs();
        const bench::Started run =
            bench::startProgram(ZELTORCTL_BINARY, {"--port", port, "run", "-"}, fromScript);
        failedShots += reap(run.pid) != 0;
        runMs.push_back(double(bench::monoNs() - start) / 1e6);
    }
    ::kill(device, SIGTERM);
    reap(device);

    std::printf("session: %d exchanges (send + expect of its echo), %d missed, exit %d\n",
                int(sessionMs.size()), missed, sessionStatus);
    std::printf("  per exchange: median %.3f ms, mean %.3f ms\n", median(sessionMs),
                mean(sessionMs));
    std::printf("one-shot: %d of each, %d failed\n", shots, failedShots);
    std::printf("  send --wait 0 per frame: median %.2f ms, mean %.2f ms\n", median(sendMs),
                mean(sendMs));
    std::printf("  run (send + expect) per frame: median %.2f ms, mean %.2f ms\n", median(runMs),
                mean(runMs));
    const double exchange = median(sessionMs);
    if (exchange > 0)
        std::printf("ratio (medians): a one-shot send takes %.0fx a session's exchange, a "
                    "one-shot run %.0fx\n",
                    median(sendMs) / exchange, median(runMs) / exchange);
    return 0;
}
