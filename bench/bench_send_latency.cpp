// "Send message" pressed with the mouse, timed until the six bytes are readable at the far end
// (another process, which stamps the arrival on the shared monotonic clock and reports it
// through a pipe). Presses follow each other from the event loop, one in flight at a time.
//   bench_send_latency [--frames 10000]

#include "BenchSupport.h"

#include "PtyPeer.h"
#include "TSerialPort.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

struct Arrival {
    std::int64_t ns;
    std::uint8_t frame[6];
};

} // namespace

int main(int argc, char** argv) {
    bench::printMachine("bench_send_latency");
    const int frames = int(bench::flagValue(argc, argv, "--frames", 10000));
    constexpr int Warmup = 200;

    PtyPeer pty;
    bench::makeFarEnd(pty);
    int report[2], go[2];
    if (pipe(report) != 0 || pipe(go) != 0)
        return 2;
    // The far end reads as soon as bytes come (blocking read: woken at once) and reports each
    // completed frame; the port's close ends it (the read fails). It starts once the port is
    // open: before that a read of the master fails at once, nobody holding the slave.
    const int peer = bench::forkChild([&]() {
        close(report[0]);
        close(go[1]);
        char c = 0;
        if (!bench::readAll(go[0], &c, 1))
            return 1;
        std::uint8_t buffer[4096];
        Arrival a{};
        int have = 0;
        for (;;) {
            const ssize_t n = read(pty.master(), buffer, sizeof buffer);
            if (n <= 0)
                return 0;
            const std::int64_t now = bench::monoNs();
            for (ssize_t i = 0; i < n; ++i) {
                a.frame[have++] = buffer[i];
                if (have == 6) {
                    a.ns = now;
                    bench::writeAll(report[1], &a, sizeof a);
                    have = 0;
                }
            }
        }
    });
    close(report[1]);
    pty.closeMaster();

    bench::ensureOffscreen();
    QApplication app(argc, argv);
    WindowDriver window;
    window.window()->show();
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    if (!bench::openOn(window, pty.slavePath()))
        return 2;
    bench::writeAll(go[1], "g", 1);

    std::vector<double> latencyUs;
    latencyUs.reserve(std::size_t(frames));
    int sent = 0;
    int wrongFrames = 0;
    std::uint8_t firstFrame[6] = {};
    std::int64_t pressedNs = 0;
    double cpu0 = 0;
    auto press = [&] {
        if (sent == Warmup)
            cpu0 = bench::cpuSeconds();
        pressedNs = bench::monoNs();
        window.press(QStringLiteral("Button2"));
        ++sent;
    };
    QSocketNotifier arrivals(report[0], QSocketNotifier::Read);
    QObject::connect(&arrivals, &QSocketNotifier::activated, &app, [&] {
        Arrival a{};
        if (!bench::readAll(report[0], &a, sizeof a)) {
            QApplication::quit();
            return;
        }
        if (sent == 1)
            std::memcpy(firstFrame, a.frame, 6);
        else if (std::memcmp(firstFrame, a.frame, 6) != 0)
            ++wrongFrames;
        if (sent > Warmup)
            latencyUs.push_back(double(a.ns - pressedNs) / 1000.0);
        if (sent >= Warmup + frames)
            QApplication::quit();
        else
            press();
    });
    QTimer::singleShot(0, &app, press);
    QTimer::singleShot(120000, &app, [] { QApplication::quit(); });
    app.exec();
    const double cpu = bench::cpuSeconds() - cpu0;

    window.port()->setOpen(false);
    bench::waitChild(peer, true);
    std::sort(latencyUs.begin(), latencyUs.end());
    auto at = [&](double p) {
        return latencyUs.empty()
                   ? 0.0
                   : latencyUs[std::min(latencyUs.size() - 1,
                                        std::size_t(p / 100 * double(latencyUs.size())))];
    };
    std::printf("frames timed: %zu (after %d warm-up), frame %02x %02x %02x %02x %02x %02x, "
                "differing frames %d\n",
                latencyUs.size(), Warmup, firstFrame[0], firstFrame[1], firstFrame[2],
                firstFrame[3], firstFrame[4], firstFrame[5], wrongFrames);
    std::printf("press to readable at far end: median %.1f us, p90 %.1f us, p99 %.1f us, max %.1f "
                "us, min %.1f us\n",
                at(50), at(90), at(99), latencyUs.empty() ? 0 : latencyUs.back(),
                latencyUs.empty() ? 0 : latencyUs.front());
    std::printf("window CPU per frame: %.1f us\n",
                cpu * 1e6 / std::max<double>(1, double(latencyUs.size())));
    return 0;
}
