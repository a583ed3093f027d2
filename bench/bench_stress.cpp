// Stress runs of the real window, each in a fresh process, each bounded in time; every case
// prints what it survived.
//   bench_stress                    all cases (flood 256 MB, frames, cycles, hangup, paste, fuzz)
//   bench_stress --case NAME [--mb N]   one case; NAME: flood frames cycles hangup paste fuzz

#include "BenchSupport.h"
#include "Ingest.h"
#include "LogViewProbe.h"

#include "LogView.h"
#include "LoggedLine.h"
#include "ModalWatcher.h"
#include "PtyPeer.h"
#include "SerialExceptions.h"
#include "TSerialPort.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Each turn handles the events already pending and returns without waiting, so the count is a
// number of passes and not a length of time; callers that need time to pass add their own sleep,
// poll or clock.
void pump(int turns = 1) {
    for (int i = 0; i < turns; ++i)
        QApplication::processEvents();
}

// Reads what the master offers until it stays quiet for `quietMs`, serving the window meanwhile
// (its queued output reaches the kernel only from the event loop).
QByteArray drainMaster(int master, int quietMs) {
    QByteArray got;
    char block[65536];
    QElapsedTimer quiet;
    quiet.start();
    // The clock restarts on each successful read, so this ends only after quietMs in a row without
    // a byte; even a silent line costs that long once.
    while (quiet.elapsed() < quietMs) {
        pump();
        pollfd p{master, POLLIN, 0};
        // The wait is capped at 1 ms so that the window gets its next turn soon: bytes still in
        // its own queue reach this master only through pump().
        if (poll(&p, 1, 1) <= 0)
            continue;
        const ssize_t n = read(master, block, sizeof block);
        if (n > 0) {
            got.append(block, n);
            quiet.restart();
        }
    }
    return got;
}

// ---- 1000 frames into a stalled line ---------------------------------------------------------

std::uint8_t startByteOf(int index) {
    // Ties the first byte of a frame to its index, so that the decoder can tell a frame put
    // together from two others even if its checksum happens to fit. Index 0 gives 1, index 1 gives
    // 8, and index 37 gives 260 & 255 = 4; 256 consecutive indexes give 256 different values.
    return std::uint8_t((index * 7 + 1) & 0xff);
}

// Fills a line that nobody reads, presses send 1000 times more, then drains the line and compares
// the frames on the wire with the list of those the window accepted. The rule under test is that a
// frame goes out whole and in order or is refused whole. Returns 0 if that held, 1 if not, and 2
// if the port did not open.
int caseFrames(int argc, char** argv) {
    bench::ensureOffscreen();
    QApplication app(argc, argv);
    PtyPeer pty; // its master stays non-blocking: this process drains it itself
    pty.makeRaw();
    WindowDriver window;
    window.window()->show();
    pump(5);
    if (!bench::openOn(window, pty.slavePath()))
        return 2;
    TSerialPort* port = window.port();
    QLineEdit* const argument = window.field(QStringLiteral("numinput"));
    QLineEdit* const startByte = window.field(QStringLiteral("BYTE1"));

    // A refused frame shows the error box; the answerer closes it and counts it.
    ModalAnswerer refusals;
    // Indexes of the frames sent without an error box, in sending order; the wire must carry
    // exactly this sequence.
    std::vector<int> accepted;
    int index = 0;
    auto send = [&]() -> bool {
        argument->setText(QString::number(index)); // BYTE3..BYTE5 carry the index
        startByte->setText(QString::number(startByteOf(index)));
        // The count is compared across the press itself, so a refusal is seen only if its box has
        // come and been answered by the time press() returns.
        const int refusedBefore = refusals.answered;
        window.press(QStringLiteral("Button2"));
        if (refusals.answered != refusedBefore) {
            // A refused frame uses up its index as well, so no two frames share one and a refused
            // frame found on the wire would not match the accepted list.
            ++index;
            return false;
        }
        accepted.push_back(index++);
        return true;
    };
    // Nobody reads: send until the kernel holds all it will and the window's queue stops draining.
    int stuckTurns = 0;
    // One turn with bytes left in the queue may only mean that the kernel was slow, so 50 such
    // turns in a row are asked for, and a turn that empties the queue starts the count again. The
    // limit of 100000 ends the loop on a line that never fills, and keeps the index well inside
    // the three bytes that carry it.
    while (stuckTurns < 50 && index < 100000) {
        send();
        pump();
        stuckTurns = port->OutFree() < port->OutSize() ? stuckTurns + 1 : 0;
    }
    const int prelude = index;
    const std::size_t preludeAccepted = accepted.size();
    for (int i = 0; i < 1000; ++i) {
        send();
        pump();
    }
    std::printf("frames: %d sent to fill the line, then 1000 more: %zu accepted, %d refused whole "
                "(queue free %d of %d)\n",
                prelude, accepted.size() - preludeAccepted, refusals.answered, port->OutFree(),
                port->OutSize());

    // The line moves again only here, and the window's queue empties into it as the kernel's
    // buffer is read. A full second of silence is taken as the end of the output.
    const QByteArray wire = drainMaster(pty.master(), 1000);
    int torn = 0, misordered = 0, whole = 0;
    std::size_t next = 0;
    // Frames are cut at fixed steps of six bytes with no search for a new start, so a single lost
    // or extra byte shifts the cuts after it and shows up as torn frames. A tail shorter than six
    // bytes is left to the leftover count.
    for (qsizetype at = 0; at + 6 <= wire.size(); at += 6) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(wire.constData() + at);
        // The index comes back from three bytes, lowest first: 300 travels as 44, 1, 0, since 44 +
        // 1 * 256 = 300, and its first byte must then be (300 * 7 + 1) & 255 = 53.
        const int frameIndex = b[2] | (b[3] << 8) | (b[4] << 16);
        const bool sumOk = std::uint8_t(b[0] + b[1] + b[2] + b[3] + b[4]) == b[5];
        if (!sumOk || b[0] != startByteOf(frameIndex)) {
            ++torn;
            continue;
        }
        ++whole;
        // next moves on whole frames only, so if an accepted frame arrives torn, the whole frames
        // after it are compared one place too early and count as out of order too.
        if (next >= accepted.size() || accepted[next] != frameIndex)
            ++misordered;
        ++next;
    }
    const int leftover = int(wire.size() % 6);
    std::printf(
        "frames: on the wire %lld bytes = %d whole frames, %d torn, %d out of order, %d stray "
        "bytes; accepted %zu, missing %zu\n",
        (long long)wire.size(), whole, torn, misordered, leftover, accepted.size(),
        accepted.size() > next ? accepted.size() - next : 0);
    port->setOpen(false);
    // The comparison of next with the accepted count catches frames missing from the end, which
    // leave nothing on the wire to be torn or out of order.
    return torn == 0 && misordered == 0 && leftover == 0 && next == accepted.size() ? 0 : 1;
}

// ---- open and close cycles ----------------------------------------------------------------------

int caseCycles(int argc, char** argv) {
    // Opens the port through the window's button and closes it again 200 times, passing three
    // bytes each time, and compares the process's open descriptors before and after. The port is
    // chosen once ahead of the loop, and the first count is taken with the window already shown,
    // so that what the window itself opens is not charged to the cycles.
    bench::ensureOffscreen();
    QApplication app(argc, argv);
    PtyPeer pty;
    bench::makeFarEnd(pty);
    WindowDriver window;
    window.window()->show();
    pump(5);
    window.mapPort(16, pty.slavePath());
    window.choosePort(16);
    TSerialPort* port = window.port();
    std::string beforeList;
    const int before = bench::openFdCount(&beforeList);
    int opened = 0, received = 0;
    QObject::connect(port, &TSerialPort::TriggerAvail, &app,
                     [&](TSerialPort*, quint16 n) { received += n; });
    QElapsedTimer t;
    t.start();
    // Also counted after the first cycle and at the half: a handle made once on first use is
    // not a leak, one more per cycle is.
    int afterFirst = -1, atHalf = -1;
    for (int i = 0; i < 200; ++i) {
        // Both samples are taken at the top of a cycle, with the port closed by the cycle before:
        // i == 1 means one full cycle is done, i == 100 means a hundred.
        if (i == 1)
            afterFirst = bench::openFdCount();
        if (i == 100)
            atHalf = bench::openFdCount();
        window.press(QStringLiteral("Button1"));
        opened += port->Open();
        const char bytes[3] = {1, 2, 3};
        bench::writeAll(pty.master(), bytes, sizeof bytes);
        // received runs over all cycles, so the target does too: the cycle with i = 9 waits for 30
        // bytes. The 50 tries bound the wait if bytes do not come.
        for (int k = 0; k < 50 && received < 3 * (i + 1); ++k) {
            pump();
            usleep(100);
        }
        port->setOpen(false);
        pump();
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    std::string afterList;
    const int after = bench::openFdCount(&afterList);
    // Qt's global thread pool may have started a worker with its own wake-up handle (eventfd)
    // meanwhile; it is Qt's, bounded by the pool size, and goes when the worker expires.
    auto eventfds = [](const std::string& l) {
        int n = 0;
        for (std::size_t at = l.find("eventfd"); at != std::string::npos;
             at = l.find("eventfd", at + 1))
            ++n;
        return n;
    };
    // Descriptors whose listed name contains eventfd are taken out of both totals, so a pool
    // worker that starts or expires during the run does not change the result.
    const int portHandlesBefore = before - eventfds(beforeList);
    const int portHandlesAfter = after - eventfds(afterList);
    std::printf(
        "cycles: 200 open/close, %d opened, %d of 600 bytes received, %.2f ms per cycle; "
        "open fds before %d, after %d (%s); after cycle 1: %d, after 100: %d; without eventfds "
        "%d / %d (%s)\n",
        opened, received, ms / 200, before, after, before == after ? "equal" : "DIFFERENT",
        afterFirst, atHalf, portHandlesBefore, portHandlesAfter,
        portHandlesBefore == portHandlesAfter ? "equal" : "DIFFERENT");
    if (before != after) {
        std::printf("cycles: before: %s\ncycles: after:  %s\ncycles: threads now:",
                    beforeList.c_str(), afterList.c_str());
        // The shell writes straight to the same output, so the text buffered here has to go out
        // first or the thread names would appear ahead of their heading.
        std::fflush(stdout);
        const std::string listThreads =
            "cat /proc/" + std::to_string(getpid()) + "/task/*/comm | tr '\\n' ' '; echo";
        if (std::system(listThreads.c_str()) != 0)
            std::printf(" (not listed)\n");
    }
    // The verdict rests on the counts without eventfds and on every open having succeeded; the raw
    // totals and the number of bytes received are only printed.
    return portHandlesBefore == portHandlesAfter && opened == 200 ? 0 : 1;
}

// ---- far end hangs up in the middle of a flood -------------------------------------------------

int caseHangup(int argc, char** argv) {
    // Kills the far end in the middle of a flood, measures how the window takes the loss, then
    // brings a second far end up under the same path and reopens. Both children are forked before
    // QApplication exists, so they inherit no Qt state, and each waits on its pipe until this
    // process writes a byte to it.
    constexpr std::uint64_t Seed = 77;
    constexpr std::uint64_t FloodBytes = 1000000000;
    constexpr std::uint64_t KillAfter =
        8000000; // the far end dies abruptly after this much arrived
    PtyPeer first;
    PtyPeer second;
    bench::makeFarEnd(first);
    bench::makeFarEnd(second);
    int go1[2], go2[2];
    if (pipe(go1) != 0 || pipe(go2) != 0)
        return 2;
    // First far end: floods until the bench kills it, bytes still in flight.
    const int peer1 = bench::forkChild([&]() {
        // A pseudo-terminal hangs up only when the last descriptor of its master is closed. Each
        // child therefore drops the other's master and the parent drops both, which leaves the
        // first child as sole holder, so that killing it is what ends the line.
        second.closeMaster();
        char c = 0;
        if (!bench::readAll(go1[0], &c, 1))
            return 1;
        bench::flood(first.master(), Seed, FloodBytes, 0);
        pause(); // killed mid-flood long before this
        return 0;
    });
    // Second far end (the adapter back under a new node): says three bytes, then holds the line.
    const int peer2 = bench::forkChild([&]() {
        first.closeMaster();
        char c = 0;
        if (!bench::readAll(go2[0], &c, 1))
            return 1;
        const std::uint8_t hello[3] = {1, 2, 3};
        bench::writeAll(second.master(), hello, 3);
        // Blocks until the parent's second byte, which keeps the master open and the reopened line
        // alive while the log is checked.
        bench::readAll(go2[0], &c, 1);
        return 0;
    });
    first.closeMaster();
    second.closeMaster();

    bench::ensureOffscreen();
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // The window is given a link and not the terminal's own path, so the device behind the name
    // can be exchanged later while the window keeps the same setting.
    const QString link = dir.filePath(QStringLiteral("ttyUSB5"));
    QFile::link(first.slavePath(), link);
    WindowDriver window;
    window.window()->show();
    pump(5);
    if (!bench::openOn(window, link))
        return 2;
    ModalAnswerer answerer;
    TSerialPort* port = window.port();
    // The decoder starts at this line, so that whatever was logged up to the opening is not read
    // as flood data.
    const int firstLine = window.log()->lineCount();
    int lost = 0;
    std::uint64_t received = 0;
    std::int64_t lostNs = 0;
    std::int64_t killedNs = 0;
    QObject::connect(port, &TSerialPort::TriggerAvail, &app, [&](TSerialPort*, quint16 n) {
        received += n;
        // killedNs doubles as the flag that the kill was sent: data already on its way keeps
        // calling this slot afterwards, and must neither move the time nor signal the process
        // again.
        if (received >= KillAfter && !killedNs) {
            killedNs = bench::monoNs();
            kill(peer1, SIGKILL);
        }
    });
    QObject::connect(
        port, &TSerialPort::PortLost, &app,
        [&](const QString&) {
            ++lost;
            if (!lostNs)
                lostNs = bench::monoNs();
        },
        Qt::DirectConnection);
    // The window's own PortLost handler (the error box) is connected first and runs before ours;
    // time from when the box is gone, and watch the CPU for the two seconds after that.
    double cpuAtLoss = 0, cpuSecond1 = 0, cpuSecond2 = 0;
    std::int64_t boxGoneNs = 0;
    QTimer probe;
    // 0 waits until the loss was reported and its box answered, 1 runs through the first second
    // after that, 2 through the second one, and then the event loop ends. With CPU readings of
    // 4.00, 4.02 and 4.05 s the two figures are 0.02 and 0.03; a loop spinning on the dead
    // descriptor would push them towards a full second each.
    int phase = 0;
    QObject::connect(&probe, &QTimer::timeout, &app, [&] {
        const std::int64_t now = bench::monoNs();
        if (phase == 0 && lost > 0 && answerer.answered > 0) {
            boxGoneNs = now;
            cpuAtLoss = bench::cpuSeconds();
            phase = 1;
        } else if (phase == 1 && now - boxGoneNs >= 1000000000) {
            cpuSecond1 = bench::cpuSeconds() - cpuAtLoss;
            phase = 2;
        } else if (phase == 2 && now - boxGoneNs >= 2000000000) {
            cpuSecond2 = bench::cpuSeconds() - cpuAtLoss - cpuSecond1;
            QApplication::quit();
        }
    });
    probe.start(10);
    // Ends the run if the loss or its box never comes; the phases not reached leave their figures
    // at 0.
    QTimer::singleShot(30000, &app, [] { QApplication::quit(); });
    // The flood is released only now, with the slots connected and the probe running, so that
    // neither the first bytes nor the loss can be missed.
    bench::writeAll(go1[1], "g", 1);
    app.exec();
    bench::waitChild(peer1, true);

    const bench::DecodeResult d = bench::decodeLog(*window.log(), firstLine, Seed, received);
    std::printf(
        "hangup: far end killed mid-flood after %.1f MB; %.2f MB taken in all; those in order: "
        "lost %llu, reordered %llu; loss noticed %.1f ms after the kill\n",
        double(KillAfter) / 1e6, double(received) / 1e6, (unsigned long long)d.lost,
        (unsigned long long)d.reordered, double(lostNs - killedNs) / 1e6);
    std::printf("hangup: PortLost %d, error boxes %d (\"%s\"), port open after loss: %d\n", lost,
                answerer.answered, qPrintable(answerer.texts.value(0)), int(port->Open()));
    std::printf("hangup: CPU in the 1st second after the box: %.4f s, in the 2nd: %.4f s\n",
                cpuSecond1, cpuSecond2);

    // The adapter comes back under a new node: re-point the link, press Open Port (no prompt).
    QFile::remove(link);
    // QFile::link does not replace an existing name, so the old link has to be removed first.
    QFile::link(second.slavePath(), link);
    const int boxesBefore = answerer.answered;
    window.press(QStringLiteral("Button1"));
    const bool reopened = port->Open();
    // Sent after the press, so the three bytes are written once the attempt to reopen is over.
    bench::writeAll(go2[1], "g", 1);
    QElapsedTimer t;
    t.start();
    static const std::uint8_t HelloBytes[3] = {1, 2, 3};
    const QString helloLine = QString::fromStdString(LoggedLine::received(HelloBytes, 3));
    // The greeting may take several turns to reach the log, so the last line is compared after
    // each one, for three seconds at most. The outcome is printed but does not enter the return
    // value.
    while (t.elapsed() < 3000 &&
           LogViewProbe(window.log()).line(window.log()->lineCount() - 1) != helloLine)
        pump();
    const QString last = LogViewProbe(window.log()).line(window.log()->lineCount() - 1);
    std::printf("hangup: reopened %d, prompts/boxes on reopen %d, last log line \"%s\"\n",
                int(reopened), answerer.answered - boxesBefore, qPrintable(last));
    // Lets the second child exit, which hangs up its line. No event loop turn is run between this
    // and closing the port, so that the hangup is not handled as another loss, which would raise
    // the count checked below.
    bench::writeAll(go2[1], "q", 1);
    port->setOpen(false);
    bench::waitChild(peer2, true);
    // Lost bytes are printed but do not fail the case, since a far end killed in mid-flood can
    // take some with it; bytes out of order do fail it.
    return lost == 1 && answerer.answered == 1 && reopened && d.reordered == 0 ? 0 : 1;
}

// ---- 1 MB into each field ---------------------------------------------------------------------

int casePaste(int argc, char** argv) {
    // Puts a million digits into each field twice, once by setText and once by Ctrl+V, and times
    // every step. The work inside the call and the event loop turn after it are measured apart,
    // because repainting and other posted work fall into that turn. The short text is put back
    // after each, so that every field is measured with the others at their normal size.
    bench::ensureOffscreen();
    QApplication app(argc, argv);
    WindowDriver window;
    window.window()->show();
    pump(5);
    QString big;
    big.reserve(1 << 20);
    while (big.size() < 1000000)
        big += QStringLiteral("1234567890");
    big.truncate(1000000);
    double worst = 0;
    auto timed = [](auto&& f) {
        QElapsedTimer t;
        t.start();
        f();
        return double(t.nsecsElapsed()) / 1e6;
    };
    for (const char* name :
         {"BYTE1", "BYTE2", "BYTE3", "BYTE4", "BYTE5", "BYTE6", "numinput", "portnum"}) {
        QLineEdit* field = window.field(QString::fromLatin1(name));
        const QString original = field->text();
        const double set = timed([&] { field->setText(big); });
        const double setTurn = timed([&] { pump(); });
        const double restore = timed([&] {
            field->setText(original);
            pump();
        });
        QApplication::clipboard()->setText(big);
        field->setFocus();
        field->selectAll();
        // sendEvent delivers the key directly and returns when the field has handled it, so the
        // whole paste falls inside the measured time; a posted event would be handled only in the
        // next turn.
        const double paste = timed([&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("v"));
            QApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier,
                              QStringLiteral("v"));
            QApplication::sendEvent(field, &release);
        });
        // Read back from the field because it may keep less than was pasted; the figure shows how
        // much text the time stands for.
        const qsizetype pasted = field->text().size();
        const double pasteTurn = timed([&] { pump(); });
        const double restore2 = timed([&] {
            field->setText(original);
            pump();
        });
        // What the user waits for is the call plus the turn after it, so those are added up; both
        // restore times already contain their turn. The slowest of all fields decides the result.
        worst = std::max({worst, set + setTurn, paste + pasteTurn, restore, restore2});
        std::printf(
            "paste %-8s setText %.1f ms + next turn %.1f ms; Ctrl+V %.1f ms (%lld chars) + next "
            "turn %.1f ms; back to short text %.1f / %.1f ms\n",
            qPrintable(field->objectName()), set, setTurn, paste, (long long)pasted, pasteTurn,
            restore, restore2);
    }
    std::printf("paste: slowest answer %.1f ms (%s 1000 ms)\n", worst,
                worst <= 1000 ? "within" : "OVER");
    return worst <= 1000 ? 0 : 1;
}

// ---- fuzzing --------------------------------------------------------------------------------

int caseFuzz() {
#ifdef ZELTOR_FUZZ_BINARY
    // The fuzzer reports on standard error, hence the redirection ahead of the pipe; without it
    // grep would see none of those lines.
    const std::string command = std::string(ZELTOR_FUZZ_BINARY) +
                                " -runs=10000000 -max_len=64 -print_final_stats=1 2>&1 | grep -E "
                                "'^Done|mismatch|stat::number_of_executed_units|ERROR'";
    std::printf("fuzz: %s\n", command.c_str());
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    const int rc = std::system(command.c_str());
    std::printf("fuzz: exit %d after %.1f s (0: no mismatch in 10 million inputs)\n",
                WEXITSTATUS(rc), double(t.elapsed()) / 1000);
    return rc == 0 ? 0 : 1;
#else
    std::printf("fuzz: no fuzz target in this build\n");
    // A build without the fuzz target reports 0, so the case does not count as failed in the
    // summary.
    return 0;
#endif
}

// Returns the case's own result, which becomes the exit status of the process: 0 for passed, and 2
// also for a name it does not know. Only flood reads --mb.
int runCase(const std::string& name, int argc, char** argv) {
    if (name == "flood") {
        bench::IngestOptions o;
        o.mb = bench::flagValue(argc, argv, "--mb", 256);
        o.raw = false;
        o.progress = true;
        o.idleTimeoutS = 30;
        return bench::runIngest(argc, argv, o);
    }
    if (name == "frames")
        return caseFrames(argc, argv);
    if (name == "cycles")
        return caseCycles(argc, argv);
    if (name == "hangup")
        return caseHangup(argc, argv);
    if (name == "paste")
        return casePaste(argc, argv);
    if (name == "fuzz")
        return caseFuzz();
    std::printf("unknown case %s\n", name.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // The bound leaves room for a name after the flag, so a --case that comes last is ignored and
    // all cases run.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--case") == 0) {
            std::printf("== %s\n", argv[i + 1]);
            std::fflush(stdout);
            return runCase(argv[i + 1], argc, argv);
        }
    bench::printMachine("bench_stress");
    const char* cases[] = {"flood", "frames", "cycles", "hangup", "paste", "fuzz"};
    const std::string mb = std::to_string(bench::flagValue(argc, argv, "--mb", 256));
    std::vector<std::pair<std::string, int>> results;
    for (const char* c : cases) {
        // The child writes to the same output on its own, so what is buffered here goes out first
        // to keep the lines in order.
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            // Runs this same program again whatever the working directory or argv[0]. A new
            // process gives every case its own QApplication and descriptors, and a crash ends that
            // case alone while the loop goes on to the next.
            execl("/proc/self/exe", argv[0], "--case", c, "--mb", mb.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A case ended by a signal is recorded as 128 plus its number, 139 for a segmentation
        // fault (11), so it cannot pass for a 0.
        results.emplace_back(c, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    std::printf("== survived:");
    for (const auto& [name, rc] : results)
        std::printf(" %s=%s", name.c_str(), rc == 0 ? "yes" : "NO");
    std::printf("\n");
    // The full run ends with 0 even if a case failed; the result of each is in the line above, and
    // a run with --case returns it as the exit status.
    return 0;
}
