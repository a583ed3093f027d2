// Start-up: from just before fork+exec of a fresh process to the first expose and the first
// paint of the real window (median of several runs). Close: the time the window takes to close
// with a full output queue on a line nobody reads. Open: the time an open of a port takes, most
// of it spent looking for other holders of the device among the host's processes.
//   bench_startup [--runs 15] [--xvfb]      (--xvfb: under a private Xvfb instead of offscreen)

#include "BenchSupport.h"

#include "MappedPortDirectory.h"
#include "PtyPeer.h"
#include "SerialHost.h"
#include "TSerialPort.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Marks {
    std::int64_t main = 0;    // main() entered
    std::int64_t created = 0; // window constructed
    std::int64_t exposed = 0; // first Expose of its native window
    std::int64_t painted = 0; // first Paint of the window handled, loop idle again
};

class FirstPaint : public QObject {
public:
    FirstPaint(Marks* marks, int fd)
        : m_marks(marks)
        , m_fd(fd) {}
    void watch(const QObject* window) { m_window = window; }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Expose && !m_marks->exposed)
            m_marks->exposed = bench::monoNs();
        if (e->type() == QEvent::Paint && watched == m_window && !m_seenPaint) {
            m_seenPaint = true;
            // Queued: runs once this paint (and its flush) is done.
            QTimer::singleShot(0, [this] {
                m_marks->painted = bench::monoNs();
                bench::writeAll(m_fd, m_marks, sizeof *m_marks);
                std::fflush(stdout);
                _exit(0); // only start-up is timed; leaving fast keeps runs independent
            });
        }
        return false;
    }

private:
    Marks* m_marks;
    int m_fd;
    const QObject* m_window = nullptr;
    bool m_seenPaint = false;
};

int startupChild(int argc, char** argv, int fd) {
    Marks marks;
    marks.main = bench::monoNs();
    bench::ensureOffscreen();
    QApplication app(argc, argv);
    FirstPaint filter(&marks, fd);
    app.installEventFilter(&filter);
    WindowDriver window;
    marks.created = bench::monoNs();
    filter.watch(window.window());
    window.window()->show();
    QTimer::singleShot(10000, [] { _exit(3); });
    return app.exec();
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void closeRuns(int argc, char** argv, int runs) {
    bench::ensureOffscreen();
    QApplication app(argc, argv);
    std::vector<double> closeMs, queued;
    int stillOpen = 0;
    for (int r = 0; r < runs; ++r) {
        PtyPeer pty; // the master is never read: a stalled line
        bench::makeFarEnd(pty);
        auto* window = new WindowDriver;
        window->window()->show();
        QApplication::processEvents();
        if (!bench::openOn(*window, pty.slavePath()))
            return;
        TSerialPort* port = window->port();
        // Fill the kernel first, then the window's own 4096-byte queue.
        int fullTurns = 0;
        for (int turn = 0; turn < 200000 && fullTurns < 50; ++turn) {
            try {
                while (port->OutFree() > 0)
                    port->SendByte(0x55);
            } catch (const std::exception&) {
            }
            QApplication::processEvents();
            fullTurns = port->OutFree() == 0 ? fullTurns + 1 : 0;
        }
        queued.push_back(port->OutSize() - port->OutFree());
        const std::int64_t t0 = bench::monoNs();
        window->window()->close();
        const std::int64_t t1 = bench::monoNs();
        stillOpen += port->Open();
        delete window;
        closeMs.push_back(double(t1 - t0) / 1e6);
    }
    std::printf(
        "close with a full queue on a stalled line (%d runs, %.0f bytes queued in the window, "
        "kernel full): median %.2f ms, max %.2f ms; port still open after close: %d\n",
        runs, median(queued), median(closeMs), *std::max_element(closeMs.begin(), closeMs.end()),
        stillOpen);
}

// The host's processes and their handles, which a look for holders goes through.
void countProcesses(int* processes, int* handles) {
    *processes = 0;
    *handles = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : pids) {
        bool isNumber = false;
        pid.toInt(&isNumber);
        if (!isNumber)
            continue;
        ++*processes;
        *handles += int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                            .size());
    }
}

void openRuns(int runs) {
    PtyPeer pty;
    std::vector<double> probeMs, openMs;
    for (int r = 0; r < runs; ++r) {
        const std::int64_t t0 = bench::monoNs();
        const PortProbe probe = SerialHost::probe(pty.slavePath());
        probeMs.push_back(double(bench::monoNs() - t0) / 1e6);
        if (!probe.isFree())
            return;
        TSerialPort port;
        port.setPortDirectory(std::make_shared<MappedPortDirectory>(
            std::map<quint16, QString>{{1, pty.slavePath()}}));
        port.setComNumber(1);
        const std::int64_t t1 = bench::monoNs();
        port.setOpen(true);
        openMs.push_back(double(bench::monoNs() - t1) / 1e6);
        port.setOpen(false);
    }
    int processes = 0;
    int handles = 0;
    countProcesses(&processes, &handles);
    std::printf("open of a free port (%d runs; %d processes, %d handles seen): probe median "
                "%.2f ms, max %.2f ms; open median %.2f ms, max %.2f ms\n",
                runs, processes, handles, median(probeMs),
                *std::max_element(probeMs.begin(), probeMs.end()), median(openMs),
                *std::max_element(openMs.begin(), openMs.end()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        int childArgc = 1;
        return startupChild(childArgc, argv, std::atoi(argv[2]));
    }
    bench::printMachine("bench_startup");
    const int runs = int(bench::flagValue(argc, argv, "--runs", 15));
    const bool xvfb = bench::flagSet(argc, argv, "--xvfb");

    pid_t server = -1;
    if (xvfb) {
        const char* display = ":97";
        server = fork();
        if (server == 0) {
            execlp("Xvfb", "Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1024x768x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(1500000); // let the server come up
        setenv("DISPLAY", display, 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::printf("platform: %s\n", getenv("QT_QPA_PLATFORM"));

    std::vector<double> toMain, toCreated, toExpose, toPaint;
    for (int r = 0; r < runs + 1; ++r) { // the first run warms the page cache and is not counted
        int fds[2];
        if (pipe(fds) != 0)
            return 2;
        const std::string fd = std::to_string(fds[1]);
        const std::int64_t t0 = bench::monoNs();
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            execl("/proc/self/exe", argv[0], "--child", fd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        Marks m;
        const bool ok = bench::readAll(fds[0], &m, sizeof m);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!ok) {
            std::printf("run %d: the child reported nothing (status %d)\n", r, status);
            continue;
        }
        if (r == 0)
            continue;
        toMain.push_back(double(m.main - t0) / 1e6);
        toCreated.push_back(double(m.created - t0) / 1e6);
        if (m.exposed)
            toExpose.push_back(double(m.exposed - t0) / 1e6);
        toPaint.push_back(double(m.painted - t0) / 1e6);
    }
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    std::printf("start-up over %zu runs (median, ms from fork+exec): main %.1f, window built %.1f, "
                "first expose %.1f (%zu runs saw one), first paint done %.1f (max %.1f)\n",
                toPaint.size(), median(toMain), median(toCreated), median(toExpose),
                toExpose.size(), median(toPaint),
                toPaint.empty() ? 0 : *std::max_element(toPaint.begin(), toPaint.end()));

    if (!xvfb) {
        closeRuns(argc, argv, 10);
        openRuns(50);
    }
    return 0;
}
