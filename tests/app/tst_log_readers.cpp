#include "LogLines.h"
#include "LogView.h"
#include "LogViewProbe.h"

#include <QAccessible>
#include <QApplication>
#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// What a screen reader hears of the log, with a reader's bus on as on a desktop (a private X
// server, session bus and accessibility bus for the run): appended lines reach it once a drawn
// frame, bounded, never line by line.
class LogReadersTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void screenReadersHearTheNewestLinesOnceAFrame_data();
    void screenReadersHearTheNewestLinesOnceAFrame();
    void aFloodReachesScreenReadersOnceAFrame();

private:
    // Appends show within one drawing interval.
    static void settle() {
        QTest::qWait(LogView::DrawIntervalMs + 12);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<LogView> log;
};

void LogReadersTest::initTestCase() {
    if (qgetenv("QT_QPA_PLATFORM") != "xcb")
        QSKIP("no private X server (Xvfb) for the run");
    // Qt's bridge finds the accessibility bus through the session bus once the loop runs.
    if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 15000))
        QSKIP("no accessibility bus (dbus-daemon, at-spi2-core) for the run");
}

void LogReadersTest::init() {
    log = std::make_unique<LogView>();
    log->setAccessibleName(QStringLiteral("Exchange log"));
    log->resize(321, 153);
    log->show();
    QVERIFY(QTest::qWaitForWindowExposed(log.get()));
}

void LogReadersTest::cleanup() {
    log.reset();
}

namespace {

// What screen readers were told of inserted text, in order.
struct Told {
    int position;
    QString text;
};
std::vector<Told> toldReaders;

void recordInserts(QAccessibleEvent* event) {
    if (event->type() == QAccessible::TextInserted) {
        auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
        toldReaders.push_back({inserted->changePosition(), inserted->textInserted()});
    }
}

// Listens as a screen reader would while it lives.
struct ReaderListening {
    ReaderListening() {
        toldReaders.clear();
        previous = QAccessible::installUpdateHandler(&recordInserts);
    }
    ~ReaderListening() { QAccessible::installUpdateHandler(previous); }
    QAccessible::UpdateHandler previous;
};

QString lineOf(int length, int seed) {
    QString line = QStringLiteral("MSG Recv: ");
    while (line.size() < length)
        line += QString::number((seed * 31 + line.size() * 7) & 0xff) + u' ';
    line.truncate(length);
    return line;
}

} // namespace

// Lines appended within one frame reach a screen reader as one insertion, with the newest lines
// at the place they stand: all of them when they fit, else the newest that fit in four lines
// and 512 characters, else the start of the newest line.
void LogReadersTest::screenReadersHearTheNewestLinesOnceAFrame_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("firstTold"); // the oldest line told
    QTest::newRow("one line") << QStringList{QStringLiteral("MSG Sent: 128 0 0 0 0 128")} << 0;
    QTest::newRow("three short lines, all told")
        << QStringList{lineOf(20, 1), lineOf(30, 2), lineOf(25, 3)} << 0;
    QStringList ten;
    for (int i = 0; i < 10; ++i)
        ten << lineOf(40, i);
    QTest::newRow("ten short lines: the newest four") << ten << 6;
    QStringList wide;
    for (int i = 0; i < 6; ++i)
        wide << lineOf(200, i);
    QTest::newRow("lines of 200 characters: the newest two") << wide << 4;
    QStringList flood;
    for (int i = 0; i < 300; ++i)
        flood << lineOf(30000, i);
    QTest::newRow("300 lines of 8 KB groups: the start of the newest") << flood << 299;
}

void LogReadersTest::screenReadersHearTheNewestLinesOnceAFrame() {
    QFETCH(QStringList, lines);
    QFETCH(int, firstTold);
    appendLine(*log, QStringLiteral("before"));
    settle();
    ReaderListening reader;
    for (const QString& line : lines)
        appendLine(*log, line);
    QCOMPARE(toldReaders.size(), std::size_t(0)); // told with the frame, not with each line
    settle();
    QCOMPARE(toldReaders.size(), std::size_t(1));
    const Told& told = toldReaders.front();
    QString expected = QStringList(lines.mid(firstTold)).join(QStringLiteral("\r\n")) + "\r\n";
    if (expected.size() > LogViewProbe::ReaderCharacters)
        expected.truncate(LogViewProbe::ReaderCharacters);
    QCOMPARE(told.text, expected);
    QCOMPARE(qsizetype(told.position), LogViewProbe(*log).lineStart(1 + firstTold));
    QCOMPARE(LogViewProbe(*log).textRange(told.position, told.position + told.text.size()),
             told.text);

    // Nothing new, nothing told.
    settle();
    log->viewport()->repaint();
    QCOMPARE(toldReaders.size(), std::size_t(1));
}

// A device flooding 8 KB groups: one insertion a frame, each bounded, the newest group's start.
void LogReadersTest::aFloodReachesScreenReadersOnceAFrame() {
    ReaderListening reader;
    std::vector<std::uint8_t> group(8192);
    constexpr int Frames = 20;
    constexpr int GroupsAFrame = 50;
    qint64 bytes = 0;
    for (int frame = 0; frame < Frames; ++frame) {
        for (int i = 0; i < GroupsAFrame; ++i) {
            for (std::size_t b = 0; b < group.size(); ++b)
                group[b] = std::uint8_t(b * 7 + std::size_t(frame * GroupsAFrame + i));
            LogView::ReceivedGroup received(*log, group.size());
            std::copy(group.begin(), group.end(), received.bytes());
            received.commit();
            bytes += qint64(group.size());
        }
        settle();
        QCOMPARE(toldReaders.size(), std::size_t(frame + 1));
        const Told& told = toldReaders.back();
        QCOMPARE(qsizetype(told.position), LogViewProbe(*log).lineStart(log->lineCount() - 1));
        QVERIFY(told.text.size() <= LogViewProbe::ReaderCharacters);
        QVERIFY(LogViewProbe(*log).line(log->lineCount() - 1).startsWith(told.text));
    }
    qint64 characters = 0;
    for (const Told& told : toldReaders)
        characters += told.text.size();
    qInfo("%d groups of 8192 bytes (%.1f MB) over %d frames: %zu insertions told, %lld "
          "characters",
          Frames * GroupsAFrame, double(bytes) / 1e6, Frames, toldReaders.size(), characters);
}

namespace {

// Starts `argv` with `fdMarker` in its arguments replaced by a pipe's number and reads the
// first line it writes there (a display number, a bus address), then leaves it running; its
// process number, or -1. Without a marker it reads its standard output to the end.
pid_t startAndRead(std::vector<std::string> argv, const std::string& fdMarker, std::string* line) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    for (std::string& a : argv)
        if (const std::size_t at = a.find(fdMarker); !fdMarker.empty() && at != std::string::npos)
            a.replace(at, fdMarker.size(), std::to_string(fds[1]));
    const pid_t child = fork();
    if (child == 0) {
        ::close(fds[0]);
        if (fdMarker.empty())
            dup2(fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    ::close(fds[1]);
    line->clear();
    char c = 0;
    while (child > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        *line += c;
    ::close(fds[0]);
    return child;
}

// Whether a name has its owner on the session bus.
bool busNamed(const char* name) {
    std::string reply;
    const pid_t asking =
        startAndRead({"dbus-send", "--session", "--print-reply=literal",
                      "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.NameHasOwner", std::string("string:") + name},
                     "", &reply);
    if (asking > 0)
        ::waitpid(asking, nullptr, 0);
    return reply.find("true") != std::string::npos;
}

void stop(pid_t child) {
    if (child > 0) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
    }
}

} // namespace

// A private X server and session bus for the run; Qt's accessibility bridge then starts the
// accessibility bus through the session bus (at-spi2-core's launcher), which ends with it.
int main(int argc, char** argv) {
    std::string display;
    std::string bus;
    const pid_t server = startAndRead(
        {"Xvfb", "-displayfd", "FD", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, "FD",
        &display);
    pid_t session = -1;
    pid_t launcher = -1;
    if (server > 0 && !display.empty()) {
        setenv("DISPLAY", (":" + display).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        session = startAndRead({"dbus-daemon", "--session", "--nofork", "--print-address=FD"}, "FD",
                               &bus);
        if (session > 0 && !bus.empty()) {
            setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
            // As a screen reader's session asks for: the bridge on without a desktop's settings.
            setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
            if ((launcher = fork()) == 0) {
                execl("/usr/libexec/at-spi-bus-launcher", "at-spi-bus-launcher",
                      "--launch-immediately", static_cast<char*>(nullptr));
                _exit(127);
            }
            // The bridge asks for the accessibility bus once, at the start: wait for its name.
            for (int i = 0; i < 100 && !busNamed("org.a11y.Bus"); ++i)
                usleep(50000);
        }
    }
    int status = 0;
    {
        QApplication application(argc, argv);
        LogReadersTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    stop(launcher);
    stop(session);
    stop(server);
    return status;
}

#include "tst_log_readers.moc"
