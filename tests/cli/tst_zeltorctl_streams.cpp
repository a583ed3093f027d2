#include "CliTexts.h"
#include "PtyPeer.h"
#include "SerialHost.h"
#include "TestPorts.h"
#include "ZeltorctlProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// What zeltorctl writes and reads besides the line: its log file, standard output, the script
// and its own memory, tried from outside with the real binary as a child.
class ZeltorctlStreamsTest : public QObject {
    Q_OBJECT
private slots:
    void logIsARegularFileReachedSafely_data();
    void logIsARegularFileReachedSafely();
    void logIsAFileOfItsOwn_data();
    void logIsAFileOfItsOwn();
    void serveLinksOnlyThroughTrustedLinks_data();
    void serveLinksOnlyThroughTrustedLinks();
    void scriptsAndRepliesAreReadThroughTrustedLinks_data();
    void scriptsAndRepliesAreReadThroughTrustedLinks();
    void aFailedWriteEndsTheRunAndReleasesThePort_data();
    void aFailedWriteEndsTheRunAndReleasesThePort();
    void aListingEndsQuietlyWhenItsReaderGoes_data();
    void aListingEndsQuietlyWhenItsReaderGoes();
    void aSignalEndsTheRunInEveryPhase_data();
    void aSignalEndsTheRunInEveryPhase();
    void aLargeScriptIsHeldOrRefused_data();
    void aLargeScriptIsHeldOrRefused();
    void runHoldsOnlyWhatTheNextExpectNeeds();
    void serveStopsReadingWhileItsAnswersWait_data();
    void serveStopsReadingWhileItsAnswersWait();
    void writeSignalsWhileAScriptIsReadFailTheWriteOnly_data();
    void writeSignalsWhileAScriptIsReadFailTheWriteOnly();
    void serveHoldsLongAnswersWithinItsBound();
    void serveSendsAnswersLongerThanThePortsBuffer_data();
    void serveSendsAnswersLongerThanThePortsBuffer();
    void serveJudgesSilenceByWhenBytesCame_data();
    void serveJudgesSilenceByWhenBytesCame();
};

namespace {

// The rows of logIsARegularFileReachedSafely_data spell this number out in the messages they
// expect, so the two must change together.
constexpr uid_t Nobody = 65534;

// The address sanitizer maps terabytes of shadow memory: no address-space limit fits it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test needs its own nested #if: a preprocessor without __has_feature cannot parse the
// call, even behind a defined() check on the same line.
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif
#else
constexpr bool UnderAddressSanitizer = false;
#endif

// An unreadable file gives a marker text instead of an empty array, so a comparison tells a
// missing file from an empty one and shows which it was.
QByteArray fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Makes the symbolic link `link` to `target` as another user, as a hostile one would plant it.
bool plantLinkAsNobody(const QString& target, const QString& link) {
    // Both names are encoded before the fork, which leaves the child with nothing but system calls
    // to make.
    const QByteArray from = QFile::encodeName(target);
    const QByteArray at = QFile::encodeName(link);
    const pid_t child = ::fork();
    if (child == 0) {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Exit status 2 marks a failed change of user and 1 a failed symlink; the caller
        // sees false for both.
        if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(2);
        ::_exit(::symlink(from.constData(), at.constData()) == 0 ? 0 : 1);
    }
    int status = 0;
    // The check for child > 0 comes first, because after a failed fork waitpid(-1) would wait for
    // some other child.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Runs `act` as user 65534 in a child process, as another local user would act.
bool asNobody(const std::function<bool()>& act) {
    const pid_t child = ::fork();
    if (child == 0) {
        const bool ok =
            ::setgroups(0, nullptr) == 0 && ::setgid(Nobody) == 0 && ::setuid(Nobody) == 0 && act();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The kernel's exclusive mode on the device: a run that ended badly leaves it set.
bool exclusiveModeSet(const PtyPeer& peer) {
    // O_NOCTTY keeps the device from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    const int handle =
        ::open(QFile::encodeName(peer.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int exclusive = 0;
    if (handle >= 0) {
        ::ioctl(handle, TIOCGEXCL, &exclusive);
        ::close(handle);
    }
    return exclusive != 0;
}

// Reads the VmPeak line, which the kernel gives in kB: "VmPeak:   1234 kB" yields 1234 * 1024 =
// 1263616 bytes. The process must still be running, since an ended one has no such line. The
// result is then 0, which the tests catch by requiring a baseline above 0.
qint64 peakAddressSpace(const Zeltorctl& run) {
    qint64 kilobytes = 0;
    QFile status(QStringLiteral("/proc/%1/status").arg(run.process->processId()));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmPeak:"))
                kilobytes = line.mid(7).trimmed().split(' ').first().toLongLong();
    return kilobytes * 1024;
}

// The peak address space of a zeltorctl that has read a one-line script and is waiting with
// its port open: what any run needs before its script's steps and its queues.
qint64 runningAddressSpace(const PtyPeer& peer, const QString& scriptPath) {
    // The terminal starts with ECHO on, so its disappearance from the line settings shows that the
    // child has opened the port and configured it. The deadline ends the wait after 10 seconds if
    // that never happens.
    Zeltorctl run;
    run.start({"run", "--port", peer.linkPath(), scriptPath});
    const QDeadlineTimer deadline(10000);
    while ((peer.lineSettings().c_lflag & ECHO) && !deadline.hasExpired())
        QTest::qWait(5);
    // Gives the child time to get from configuring the port to sleeping in its script, so that the
    // peak covers the whole start.
    QTest::qWait(200);
    const qint64 peak = peakAddressSpace(run);
    run.process->terminate();
    run.finish();
    return peak;
}

// The same of a zeltorctl that waits for its script on a quiet pipe.
qint64 readingAddressSpace() {
    // Nothing is written to the child's standard input and it is not closed, so the child neither
    // gets a line nor sees the end of its script while it is measured.
    Zeltorctl run;
    run.process->start(QStringLiteral(ZELTORCTL_BINARY), {"run", "-"});
    run.process->waitForStarted(10000);
    QTest::qWait(300);
    const qint64 peak = peakAddressSpace(run);
    run.process->terminate();
    run.finish();
    return peak;
}

// A child modifier that limits the address space of zeltorctl to `bytes`.
std::function<void()> addressSpaceLimit(qint64 bytes) {
    // The size is captured by value because the modifier runs later, when the process starts and
    // this function has long returned. The limit survives exec. Status 99 is one that no test
    // expects, so a limit that could not be set shows up as a failure.
    return [bytes] {
        const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(99);
    };
}

// Opens the far end of `serve --pty` at `path` as a port would, raw.
int openFarEnd(const QString& path) {
    const int farEnd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (farEnd >= 0) {
        termios raw{};
        ::tcgetattr(farEnd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(farEnd, TCSANOW, &raw);
    }
    return farEnd;
}

// Writes `data` again and again to the non-blocking `handle`, never reading, until it has
// taken nothing for half a second (or 32 MB went, which an unbounded device would take).
qint64 writeUntilStalled(int handle, const QByteArray& data, Zeltorctl& run) {
    qint64 taken = 0;
    QElapsedTimer stalled;
    stalled.start();
    while (stalled.elapsed() < 500 && taken < 32 * 1024 * 1024 &&
           run.process->state() == QProcess::Running) {
        const ssize_t n = ::write(handle, data.constData(), size_t(data.size()));
        if (n > 0) {
            taken += n;
            stalled.restart();
        }
        run.process->waitForReadyRead(1); // its log lines must not be what holds it up
        run.collect();
    }
    return taken;
}

// The figure `key` (VmPeak, VmRSS, ...) of a running process's status, in bytes.
qint64 processFigure(const Zeltorctl& run, const QByteArray& key) {
    qint64 kilobytes = 0;
    QFile status(QStringLiteral("/proc/%1/status").arg(run.process->processId()));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(key + ':'))
                kilobytes = line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong();
    return kilobytes * 1024;
}

// True once the process catches SIGTERM: its own handling of signals is in place.
bool catchesTermination(const Zeltorctl& run, int timeoutMs = 10000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QFile status(QStringLiteral("/proc/%1/status").arg(run.process->processId()));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("SigCgt:") &&
                    (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1)
                    return true;
        QThread::msleep(2);
    }
    return false;
}

} // namespace

void ZeltorctlStreamsTest::logIsARegularFileReachedSafely_data() {
    QTest::addColumn<QString>("place");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("a fifo nobody reads") << "fifo" << 64 << "a fifo, not a regular file";
    QTest::newRow("a fifo read by another program")
        << "fifo with reader" << 64 << "a fifo, not a regular file";
    QTest::newRow("a device that fails every write")
        << "/dev/full" << 64 << "a device, not a regular file";
    QTest::newRow("a folder") << "folder" << 64 << "a folder, not a regular file";
    QTest::newRow("another user's link to a root-only file")
        << "foreign link" << 64 << "a symbolic link made by user 65534";
    QTest::newRow("another user's link to a name in a root-only folder")
        << "foreign link to new" << 64 << "a symbolic link made by user 65534";
    QTest::newRow("the user's own link to another user's link")
        << "own link to foreign link" << 64 << "a symbolic link made by user 65534";
    QTest::newRow("another user's link as a folder on the way")
        << "foreign folder link" << 64 << "folder on the way is a symbolic link made by user 65534";
    QTest::newRow("another user's file in a sticky folder")
        << "foreign file" << 64 << "a file of user 65534 (nobody), not yours";
    QTest::newRow("the user's own link is followed") << "own link" << 0 << "";
    QTest::newRow("the user's own link as a folder on the way is followed")
        << "own folder link" << 0 << "";
}

void ZeltorctlStreamsTest::logIsARegularFileReachedSafely() {
    QFETCH(QString, place);
    QFETCH(int, status);
    QFETCH(QString, message);
    const bool needsAnotherUser = place.contains("foreign");
    const QByteArray forged("2026-12-29T00:00:00.000Z MSG Recv: forged by another user\n");
    if (needsAnotherUser && ::geteuid() != 0)
        QSKIP("needs root: another user (65534) plants the link");
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    // A shared folder as /tmp is: anyone may make names in it, sticky.
    const QString shared = dir.filePath("shared");
    QVERIFY(QDir().mkdir(shared));
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    // The superuser's own folder, where nobody else may look or write.
    const QString rootOnly = dir.filePath("root-only");
    QVERIFY(QDir().mkdir(rootOnly));
    QVERIFY(::chmod(QFile::encodeName(rootOnly).constData(), 0700) == 0);
    const QString secret = rootOnly + "/secret";
    {
        QFile file(secret);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep\n");
    }

    QString log = shared + "/exchange.log";
    int reader = -1;
    if (place == "fifo" || place == "fifo with reader") {
        QVERIFY(::mkfifo(QFile::encodeName(log).constData(), 0666) == 0);
        if (place == "fifo with reader")
            reader = ::open(QFile::encodeName(log).constData(), O_RDONLY | O_NONBLOCK);
    } else if (place == "/dev/full") {
        log = place;
    } else if (place == "folder") {
        log = shared;
    } else if (place == "foreign link") {
        QVERIFY(plantLinkAsNobody(secret, log));
    } else if (place == "foreign file") {
        // Made open to all, as a file planted to be written into and read back.
        QVERIFY(asNobody([&] {
            const int handle =
                ::open(QFile::encodeName(log).constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            return handle >= 0 && ::fchmod(handle, 0666) == 0 &&
                   ::write(handle, forged.constData(), size_t(forged.size())) == forged.size();
        }));
    } else if (place == "foreign link to new") {
        QVERIFY(plantLinkAsNobody(rootOnly + "/made", log));
    } else if (place == "own link to foreign link") {
        QVERIFY(plantLinkAsNobody(secret, shared + "/planted"));
        QVERIFY(QFile::link(shared + "/planted", log));
    } else if (place == "own link") {
        QVERIFY(QFile::link(rootOnly + "/mine.log", log));
    } else if (place == "foreign folder link") {
        QVERIFY(plantLinkAsNobody(rootOnly, shared + "/folder"));
        log = shared + "/folder/secret";
    } else if (place == "own folder link") {
        QVERIFY(QFile::link(rootOnly, shared + "/folder"));
        log = shared + "/folder/mine.log";
    }

    PtyPeer peer;
    Zeltorctl run;
    run.start({"--log", log, "send", "--port", peer.linkPath(), "--wait", "0"});
    const int code = run.finish(10000); // a fifo must never hold the run up
    if (reader >= 0)
        ::close(reader);
    QCOMPARE(code, status);
    QCOMPARE(fileText(secret), QByteArray("keep\n"));
    QVERIFY(!QFileInfo::exists(rootOnly + "/made"));
    if (status == 0) {
        QVERIFY2(fileText(rootOnly + "/mine.log").contains(" MSG Sent: 128 0 0 0 0 128\n"),
                 run.err.constData());
        return;
    }
    QVERIFY2(run.err.startsWith("zeltorctl: --log " + log.toUtf8() + ": "), run.err.constData());
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
    QCOMPARE(peer.read(1, 50), QByteArray()); // refused before the port was used
    if (place == "foreign file")
        QCOMPARE(fileText(log), forged);
}

void ZeltorctlStreamsTest::logIsAFileOfItsOwn_data() {
    QTest::addColumn<QString>("log");    // "out" is the file standard output is written to
    QTest::addColumn<QString>("output"); // "file" or "pipe"; "error file": standard error a file
    QTest::addColumn<bool>("asNobody");  // run as user 65534 rather than as root
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("/dev/stdout with standard output a file")
        << "/dev/stdout"
        << "file" << false << 64 << "the file that standard output writes";
    QTest::newRow("the name of the file standard output writes")
        << "out"
        << "file" << false << 64 << "the file that standard output writes";
    QTest::newRow("/dev/stderr with standard error a file")
        << "/dev/stderr"
        << "error file" << false << 64 << "the file that standard error writes";
    QTest::newRow("/dev/stdout with standard output a pipe")
        << "/dev/stdout"
        << "pipe" << false << 64 << "a fifo, not a regular file";
    QTest::newRow("/dev/stdout as another user, standard output a file")
        << "/dev/stdout"
        << "file" << true << 64 << "the file that standard output writes";
    QTest::newRow("/dev/stdout as another user, standard output a pipe")
        << "/dev/stdout"
        << "pipe" << true << 64 << "a fifo, not a regular file";
    QTest::newRow("the system's link /var/lock on the way, as another user")
        << "/var/lock/zeltorctl-log.%1"
        << "pipe" << true << 0 << "";
}

// The system's own links (root's: /dev/stdout, /var/lock) are followed as the user's own are,
// and the file at the end must not be the one standard output writes: two writers at two offsets
// of one file overwrite each other's lines.
void ZeltorctlStreamsTest::logIsAFileOfItsOwn() {
    QFETCH(QString, log);
    QFETCH(QString, output);
    QFETCH(bool, asNobody);
    QFETCH(int, status);
    QFETCH(QString, message);
    if (asNobody && ::geteuid() != 0)
        QSKIP("needs root: the run is made as another user (65534)");
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
    const QString out = dir.filePath("out.txt");
    if (log == "out")
        log = out;
    log = log.arg(QCoreApplication::applicationPid());
    PtyPeer peer;
    if (asNobody)
        QVERIFY(::chown(QFile::encodeName(peer.slavePath()).constData(), Nobody, Nobody) == 0);
    Zeltorctl run;
    if (output == "file" || output == "error file") {
        if (output == "file")
            run.process->setStandardOutputFile(out);
        else
            run.process->setStandardErrorFile(out);
        QVERIFY(QFile(out).open(QIODevice::WriteOnly)); // the user's own, as a shell makes it
        if (asNobody)
            QVERIFY(::chown(QFile::encodeName(out).constData(), Nobody, Nobody) == 0);
    }
    if (asNobody)
        run.process->setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
                ::_exit(99);
        });
    run.start({"--log", log, "send", "--port", peer.slavePath(), "--wait", "0"});
    const int code = run.finish(10000);
    if (output == "error file")
        run.err = fileText(out);
    const QByteArray logged = log.startsWith("/var/lock/") ? fileText(log) : QByteArray();
    if (log.startsWith("/var/lock/"))
        QFile::remove(log);
    QVERIFY2(code == status, run.err.constData());
    if (status == 0) {
        // The frame between the port's open and its close.
        const QList<QByteArray> records = logged.split('\n');
        QCOMPARE(records.size(), 4);
        QVERIFY2(records[0].contains(" port opened: "), logged.constData());
        QVERIFY2(records[1].endsWith(" MSG Sent: 128 0 0 0 0 128"), logged.constData());
        QVERIFY2(records[2].contains(" port closed: "), logged.constData());
        QCOMPARE(run.out, QByteArray("MSG Sent: 128 0 0 0 0 128\n"));
        return;
    }
    QVERIFY2(run.err.startsWith("zeltorctl: --log " + log.toUtf8() + ": "), run.err.constData());
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
    QCOMPARE(peer.read(1, 50), QByteArray()); // refused before the port was used
    if (output == "file")
        QCOMPARE(fileText(out), QByteArray());
}

void ZeltorctlStreamsTest::serveLinksOnlyThroughTrustedLinks_data() {
    QTest::addColumn<QString>("place");
    QTest::addColumn<int>("status"); // -1: serve runs
    QTest::addColumn<QString>("message");
    QTest::newRow("another user's link as the folder, to a root-only folder")
        << "foreign folder link" << 2 << "hred on the way is a symbolic link made by user 65534";
    QTest::newRow("another user's dangling link at the name is left alone")
        << "foreign dangling link" << 2 << "already exists";
    QTest::newRow("the user's own link as the folder is followed") << "own folder link" << -1 << "";
}

// serve --link makes a link as root; where it goes is said by the user's own links alone.
void ZeltorctlStreamsTest::serveLinksOnlyThroughTrustedLinks() {
    QFETCH(QString, place);
    QFETCH(int, status);
    QFETCH(QString, message);
    if (::geteuid() != 0)
        QSKIP("needs root: another user (65534) plants the links");
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString shared = dir.filePath("shared");
    const QString rootOnly = dir.filePath("root-only");
    QVERIFY(QDir().mkdir(shared) && QDir().mkdir(rootOnly));
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    QVERIFY(::chmod(QFile::encodeName(rootOnly).constData(), 0700) == 0);
    QString link = shared + "/hred/ttyUSB5";
    if (place == "foreign folder link") {
        QVERIFY(plantLinkAsNobody(rootOnly, shared + "/hred"));
    } else if (place == "own folder link") {
        QVERIFY(QFile::link(rootOnly, shared + "/hred"));
    } else if (place == "foreign dangling link") {
        link = shared + "/ttyUSB5";
        QVERIFY(plantLinkAsNobody(shared + "/gone", link));
    }

    Zeltorctl serve;
    serve.start({"serve", "--pty", "--link", link});
    if (status >= 0) {
        QCOMPARE(serve.finish(10000), status);
        QVERIFY2(QString::fromUtf8(serve.err).contains(message), serve.err.constData());
        QCOMPARE(QDir(rootOnly).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        if (place == "foreign dangling link") {
            struct stat planted {};
            QVERIFY(::lstat(QFile::encodeName(link).constData(), &planted) == 0);
            QCOMPARE(planted.st_uid, Nobody);
        }
        return;
    }
    QVERIFY2(serve.waitForOutput("linked at: " + link.toUtf8() + '\n'), serve.err.constData());
    QVERIFY(QFileInfo(rootOnly + "/ttyUSB5").symLinkTarget().startsWith("/dev/pts/"));
    serve.process->terminate();
    QCOMPARE(serve.finish(), 143);
    QCOMPARE(QDir(rootOnly).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System),
             QStringList());
}

void ZeltorctlStreamsTest::scriptsAndRepliesAreReadThroughTrustedLinks_data() {
    QTest::addColumn<QString>("command"); // "run" or "serve"
    QTest::addColumn<QString>("place");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("a script through another user's link")
        << "run"
        << "foreign link" << 64 << "a symbolic link made by user 65534";
    QTest::newRow("a script through another user's link as a folder")
        << "run"
        << "foreign folder link" << 64 << "on the way is a symbolic link made by user 65534";
    QTest::newRow("a replies file through another user's link")
        << "serve"
        << "foreign link" << 64 << "a symbolic link made by user 65534";
    QTest::newRow("a script through the user's own link") << "run"
                                                          << "own link" << 0 << "";
    QTest::newRow("a script from /dev/stdin, the system's link to a pipe")
        << "run"
        << "/dev/stdin" << 0 << "";
}

// What a script or a replies file says goes on the line: which file that is, another user's
// link never decides (a root-only script, or a device whose open resets a board).
void ZeltorctlStreamsTest::scriptsAndRepliesAreReadThroughTrustedLinks() {
    QFETCH(QString, command);
    QFETCH(QString, place);
    QFETCH(int, status);
    QFETCH(QString, message);
    if (::geteuid() != 0)
        QSKIP("needs root: another user (65534) plants the links");
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString shared = dir.filePath("shared");
    const QString rootOnly = dir.filePath("root-only");
    QVERIFY(QDir().mkdir(shared) && QDir().mkdir(rootOnly));
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    QVERIFY(::chmod(QFile::encodeName(rootOnly).constData(), 0700) == 0);
    const QByteArray text = command == "run" ? "send\n" : "on * * * * * * reply 1 2 3\n";
    {
        QFile file(rootOnly + "/text");
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    }
    QString path = shared + "/text";
    if (place == "foreign link") {
        QVERIFY(plantLinkAsNobody(rootOnly + "/text", path));
    } else if (place == "foreign folder link") {
        QVERIFY(plantLinkAsNobody(rootOnly, shared + "/folder"));
        path = shared + "/folder/text";
    } else if (place == "own link") {
        QVERIFY(QFile::link(rootOnly + "/text", path));
    } else {
        path = place;
    }

    PtyPeer peer;
    Zeltorctl run;
    if (command == "run")
        run.start({"run", "--port", peer.slavePath(), path}, place == "/dev/stdin" ? text : "");
    else
        run.start({"serve", "--port", peer.slavePath(), "--replies", path});
    const int code = run.finish(10000);
    QVERIFY2(code == status, run.err.constData());
    if (status == 0) {
        QCOMPARE(run.out, QByteArray("MSG Sent: 128 0 0 0 0 128\n"));
        return;
    }
    QVERIFY2(run.err.startsWith("zeltorctl: " + command.toUtf8() + ": cannot read " +
                                path.toUtf8() + ": "),
             run.err.constData());
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    QCOMPARE(peer.read(1, 50), QByteArray()); // nothing read, nothing sent
}

void ZeltorctlStreamsTest::aFailedWriteEndsTheRunAndReleasesThePort_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("message");
    QTest::newRow("standard output a pipe whose reader has gone")
        << "closed pipe"
        << "cannot write standard output: Broken pipe";
    QTest::newRow("standard output a full disk")
        << "full disk"
        << "cannot write standard output: No space left on device";
    QTest::newRow("the log file over the size limit")
        << "file size limit"
        << "cannot write the log file %/exchange.log: File too large";
}

void ZeltorctlStreamsTest::aFailedWriteEndsTheRunAndReleasesThePort() {
    QFETCH(QString, way);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // The folder's name is known only at run time, so the row holds a % in its place. The other
    // rows have no % and stay as they are.
    message.replace('%', dir.path());
    PtyPeer peer;
    Zeltorctl run;
    QStringList arguments{"run", "--port", peer.linkPath(), "-"};
    int output[2] = {-1, -1};
    if (way == "closed pipe") {
        QVERIFY(::pipe2(output, O_CLOEXEC) == 0);
        // dup2 clears the close-on-exec flag on the copy, so standard output survives exec while
        // the child's two original pipe ends close. A read end left open in the child would keep
        // the pipe from ever breaking.
        run.process->setChildProcessModifier([&output] {
            if (::dup2(output[1], STDOUT_FILENO) < 0)
                ::_exit(99);
        });
    }
    if (way == "full disk")
        run.process->setStandardOutputFile("/dev/full");
    if (way == "file size limit") {
        // The log is at the limit already; the port's lock file is small enough to be made.
        const QString log = dir.filePath("exchange.log");
        {
            QFile file(log);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file is filled to exactly the 4096 bytes that the limit below allows, so the
            // first byte appended to it already fails with "File too large".
            file.write(QByteArray(4096, '#'));
        }
        arguments = QStringList{"--log", log} + arguments;
        run.process->setChildProcessModifier([] {
            const rlimit limit{4096, 4096};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(99);
        });
    }
    // The port is open and held before the first line is written.
    run.start(arguments, "sleep 300\nsend\nsleep 60000\n");
    // Closing the test's read end removes the last reader, so the child's next write to standard
    // output gets a broken pipe. The script's first sleep of 300 ms leaves time for this.
    if (way == "closed pipe") {
        ::close(output[0]);
        ::close(output[1]);
    }
    // The script's last line sleeps for 60 seconds, so an end within 10 seconds comes from the
    // failed write and not from the script running out.
    QCOMPARE(run.finish(10000), 74);
    QVERIFY2(run.err == "zeltorctl: " + message.toUtf8() + "\n", run.err.constData());
    // Closed and released: no exclusive mode left behind, and the port opens again at once.
    QVERIFY(!exclusiveModeSet(peer));
    auto port = portFor(peer);
    port->setOpen(true);
    QVERIFY(port->Open());
}

void ZeltorctlStreamsTest::aListingEndsQuietlyWhenItsReaderGoes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("the ports table") << QStringList{"ports"};
    QTest::newRow("the help") << QStringList{"--help"};
    QTest::newRow("a command's help") << QStringList{"run", "--help"};
}

// `zeltorctl ports | head -1`: the reader has what it wanted; nothing is lost, so nothing is
// reported (a run or a send that loses lines of the exchange keeps 74, above).
void ZeltorctlStreamsTest::aListingEndsQuietlyWhenItsReaderGoes() {
    QFETCH(QStringList, arguments);
    int output[2] = {-1, -1};
    QVERIFY(::pipe2(output, O_CLOEXEC) == 0);
    ::close(output[0]); // no reader at all: the first write meets a closed pipe
    Zeltorctl run;
    run.process->setChildProcessModifier([&output] {
        if (::dup2(output[1], STDOUT_FILENO) < 0)
            ::_exit(99);
    });
    run.start(arguments);
    ::close(output[1]);
    QCOMPARE(run.finish(10000), 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
}

void ZeltorctlStreamsTest::aSignalEndsTheRunInEveryPhase_data() {
    QTest::addColumn<QString>("phase");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    QTest::newRow("a script from a pipe that stays quiet: SIGINT") << "quiet pipe" << SIGINT << 130;
    QTest::newRow("a script from a pipe that keeps coming: SIGTERM")
        << "endless pipe" << SIGTERM << 143;
    QTest::newRow("standard output that nobody reads: SIGHUP") << "stuck output" << SIGHUP << 129;
    // An empty lock file of this user's: the open waits for its writer, 5 s at most.
    QTest::newRow("an open waiting out a lock file's grace: SIGINT") << "grace" << SIGINT << 130;
}

void ZeltorctlStreamsTest::aSignalEndsTheRunInEveryPhase() {
    QFETCH(QString, phase);
    QFETCH(int, signal);
    QFETCH(int, status);
    int script[2] = {-1, -1};
    int output[2] = {-1, -1};
    QVERIFY(::pipe2(script, O_CLOEXEC) == 0 && ::pipe2(output, O_CLOEXEC) == 0);
    QVERIFY(::fcntl(script[1], F_SETFL, O_NONBLOCK) == 0);
    // The child's standard input and output are these pipes, which the test reads and feeds.
    Zeltorctl run;
    run.process->setChildProcessModifier([&] {
        if (::dup2(script[0], STDIN_FILENO) < 0 ||
            (phase == "stuck output" && ::dup2(output[1], STDOUT_FILENO) < 0))
            ::_exit(99);
    });
    PtyPeer peer(QStringLiteral("ttyZS%1").arg(::getpid()));
    const QByteArray lines = QByteArray("sleep 0\n").repeated(8192);
    int farEnd = -1;
    const QString lockPath =
        QStringLiteral("/var/lock/LCK..") + QFileInfo(peer.linkPath()).fileName();
    const auto removeLockFile = qScopeGuard([&] {
        if (phase == "grace")
            QFile::remove(lockPath);
    });
    if (phase == "grace") {
        QFile planted(lockPath);
        QVERIFY2(planted.open(QIODevice::WriteOnly | QIODevice::NewOnly), qPrintable(lockPath));
        planted.close();
        run.process->start(QStringLiteral(ZELTORCTL_BINARY), {"--port", peer.linkPath(), "send"});
        QVERIFY(run.process->waitForStarted(10000));
        // In the grace once it holds the device's flock and waits for the lock file.
        QElapsedTimer waiting;
        waiting.start();
        while (SerialHost::probe(peer.linkPath()).how != PortProbe::Hold::Flock &&
               waiting.elapsed() < 4000)
            QThread::msleep(5);
        QCOMPARE(SerialHost::probe(peer.linkPath()).how, PortProbe::Hold::Flock);
    } else if (phase == "stuck output") {
        run.process->start(QStringLiteral(ZELTORCTL_BINARY), {"serve", "--pty"});
        QVERIFY(run.process->waitForStarted(10000));
        // The far end's path is the first line; nothing reads the output after it.
        QByteArray first;
        char c = 0;
        while (!first.endsWith('\n') && ::read(output[0], &c, 1) == 1)
            first += c;
        farEnd =
            ::open(first.trimmed().split(' ').last().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(farEnd >= 0);
        termios raw{};
        ::tcgetattr(farEnd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(farEnd, TCSANOW, &raw);
        // Frames until the device stands still: its log lines fill the pipe nobody reads.
        const QByteArray frames = bytes({128, 0, 0, 0, 0, 128}).repeated(1000);
        QElapsedTimer stalled;
        stalled.start();
        while (stalled.elapsed() < 500) {
            if (::write(farEnd, frames.constData(), size_t(frames.size())) > 0)
                stalled.restart();
            char answers[65536];
            while (::read(farEnd, answers, sizeof answers) > 0) {
            }
            QThread::msleep(5);
        }
    } else {
        run.process->start(QStringLiteral(ZELTORCTL_BINARY),
                           {"run", "--port", peer.linkPath(), "-"});
        QVERIFY(run.process->waitForStarted(10000));
        QElapsedTimer feeding;
        feeding.start();
        while (feeding.elapsed() < 300) {
            if (phase == "endless pipe") [[maybe_unused]]
                const ssize_t n = ::write(script[1], lines.constData(), size_t(lines.size()));
            QThread::msleep(1);
        }
    }
    ::close(script[0]);
    ::close(output[1]);

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ::kill(pid_t(run.process->processId()), signal);
    while (run.process->state() != QProcess::NotRunning && sinceSignal.elapsed() < 5000) {
        if (phase == "endless pipe") [[maybe_unused]]
            const ssize_t n = ::write(script[1], lines.constData(), size_t(lines.size()));
        run.process->waitForFinished(1);
    }
    const qint64 tookMs = sinceSignal.elapsed();
    const int code = run.finish(1000);
    qInfo("%s: ended %lld ms after the signal", qPrintable(phase), tookMs);
    ::close(script[1]);
    ::close(output[0]);
    if (farEnd >= 0)
        ::close(farEnd);
    QCOMPARE(code, status);
    QVERIFY2(tookMs < 2000, qPrintable(QString::number(tookMs)));
    QCOMPARE(run.err, QByteArray());
    QVERIFY2(!run.out.contains("MSG Sent:"), run.out.constData()); // nothing left
    QCOMPARE(peer.read(1, 50), QByteArray());                      // the script was never played
}

void ZeltorctlStreamsTest::aLargeScriptIsHeldOrRefused_data() {
    // Room is in units of 1024 * 1024 bytes and is added to what a run needs before it has read a
    // script. Both rows end with status 64, so the message is what tells them apart.
    QTest::addColumn<qint64>("room");
    QTest::addColumn<QString>("message");
    // The 64 MB script's steps take about 64 MB (a sleep line in 8 bytes).
    QTest::newRow("held in about its size") << qint64(160) << "run: no port given";
    QTest::newRow("refused when it cannot be held") << qint64(16) << "too large to hold in memory";
}

void ZeltorctlStreamsTest::aLargeScriptIsHeldOrRefused() {
    QFETCH(qint64, room);
    QFETCH(QString, message);
    if (UnderAddressSanitizer)
        QSKIP("the address sanitizer maps terabytes of shadow memory: no address-space limit fits");
    QTemporaryDir dir;
    // Measured without a limit and with no script read yet, so that the room added to it is left
    // for the script alone.
    const qint64 base = readingAddressSpace();
    QVERIFY(base > 0);
    const QString large = dir.filePath("large");
    {
        QFile file(large);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One block is 131072 lines of 8 bytes, exactly 1 MiB; 64 of them make a script of 64 MiB
        // with 8388608 steps.
        const QByteArray block = QByteArray("sleep 0\n").repeated(1 << 17);
        for (int i = 0; i < 64; ++i)
            file.write(block);
    }
    // No port: once the script is read the run ends with the usage message for that.
    Zeltorctl run;
    run.process->setChildProcessModifier(addressSpaceLimit(base + room * 1024 * 1024));
    run.start({"run", large});
    QCOMPARE(run.finish(60000), 64);
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
}

void ZeltorctlStreamsTest::runHoldsOnlyWhatTheNextExpectNeeds() {
    QTemporaryDir dir;
    PtyPeer peer;
    const QString script = dir.filePath("script");
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("send\nsleep 5000\nexpect 128 0 0 0 0 128\n");
    }
    const QString small = dir.filePath("small");
    {
        QFile file(small);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("sleep 60000\n");
    }
    const qint64 base = runningAddressSpace(peer, small);
    QVERIFY(base > 0);
    // The device answers, then streams 24 MB while the script sleeps; the run may hold no more
    // than a fraction of that.
    Zeltorctl run;
    if (!UnderAddressSanitizer)
        run.process->setChildProcessModifier(addressSpaceLimit(base + 12 * 1024 * 1024));
    run.process->setStandardOutputFile(dir.filePath("out"));
    run.start({"run", "--port", peer.linkPath(), script});
    const QByteArray frame = peer.read(6, 10000);
    QCOMPARE(frame, bytes({128, 0, 0, 0, 0, 128}));
    QVERIFY(peer.write(frame, 10000));
    // Up to 24 MB, for as long as the run sleeps: a slow machine ends the sleep sooner, and
    // what the line takes after the run has closed it is the pty's, never read.
    constexpr qsizetype Stream = 24 * 1024 * 1024;
    const QByteArray chunk(64 * 1024, char(7));
    qsizetype streamed = 0;
    QDeadlineTimer taken(3000);
    while (streamed < Stream && !taken.hasExpired()) {
        const ssize_t n = ::write(peer.master(), chunk.constData(),
                                  size_t(std::min<qsizetype>(chunk.size(), Stream - streamed)));
        if (n > 0) {
            streamed += n;
            taken.setRemainingTime(3000);
        } else if (n < 0 && errno != EAGAIN) {
            break;
        } else {
            pollfd room{peer.master(), POLLOUT, 0};
            ::poll(&room, 1, 5);
        }
    }
    QCOMPARE(run.finish(30000), 0);
    QCOMPARE(run.err, QByteArray());
    const QByteArray out = fileText(dir.filePath("out"));
    const QRegularExpression said("\nunread: ([0-9,]+) received bytes no expect read\n$");
    const QRegularExpressionMatch unread = said.match(QString::fromUtf8(out));
    QVERIFY2(unread.hasMatch(), out.right(200).constData());
    const qsizetype counted = unread.captured(1).remove(',').toLongLong();
    qInfo("streamed %lld bytes while the run slept; it counted %lld unread", qint64(streamed),
          qint64(counted));
    QVERIFY(counted <= streamed && streamed - counted <= 1024 * 1024);
    // Well past what the run may hold: keeping it all would have ended the run for want of
    // memory.
    if (!UnderAddressSanitizer)
        QVERIFY2(counted >= 16 * 1024 * 1024, qPrintable(QString::number(counted)));
}

void ZeltorctlStreamsTest::serveStopsReadingWhileItsAnswersWait_data() {
    QTest::addColumn<bool>("onPort");
    QTest::newRow("on a pseudo-terminal of its own") << false;
    QTest::newRow("on a port") << true;
}

void ZeltorctlStreamsTest::serveStopsReadingWhileItsAnswersWait() {
    QFETCH(bool, onPort);
    PtyPeer peer;
    QVERIFY(peer.makeRaw());
    Zeltorctl serve;
    // On a port the test writes to the pseudo-terminal's master; in the other row this is replaced
    // by the device that serve names in its first line.
    int farEnd = peer.master();
    if (onPort) {
        serve.start({"serve", "--port", peer.linkPath()});
        QVERIFY(servingOnPort(peer));
    } else {
        serve.start({"serve", "--pty"});
        QVERIFY(serve.waitForOutput("\n"));
        const QByteArray farEndPath = serve.out.left(serve.out.indexOf('\n')).split(' ').last();
        farEnd = ::open(farEndPath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(farEnd >= 0);
        termios raw{};
        ::tcgetattr(farEnd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(farEnd, TCSANOW, &raw);
    }

    // Frames, never reading an answer, until the line stands still (or 32 MB went, which an
    // unbounded device would take).
    const QByteArray frames = bytes({128, 0, 0, 0, 0, 128}).repeated(2000);
    QByteArray sent;
    // Returns how many bytes the line took, ending after 500 ms without progress or at 32 MiB. It
    // also appends them to sent, counting just what write accepted, so that the answers can be
    // compared with them later.
    const auto writeUntilStalled = [&] {
        qint64 taken = 0;
        QElapsedTimer stalled;
        stalled.start();
        while (stalled.elapsed() < 500 && taken < 32 * 1024 * 1024) {
            const ssize_t n = ::write(farEnd, frames.constData(), size_t(frames.size()));
            if (n > 0) {
                taken += n;
                sent.append(frames.constData(), n);
                stalled.restart();
            }
            serve.process->waitForReadyRead(1); // its log lines must not be what holds it up
            serve.collect();
        }
        return taken;
    };
    const qint64 taken = writeUntilStalled();
    // Below 4 MiB means that the line stalled and the loop did not stop at its 32 MiB bound: the
    // device left the rest unread instead of queueing answers without end.
    QVERIFY2(taken < 4 * 1024 * 1024, qPrintable(QString::number(taken)));
    QCOMPARE(serve.process->state(), QProcess::Running);

    // Once the answers are taken, the device reads again, and every frame gets its answer.
    QByteArray answers;
    QElapsedTimer reading;
    reading.start();
    char block[65536];
    // Rounds down to whole frames of 6 bytes: if 4100 bytes were taken, 4098 bytes of answers are
    // due. The time limit ends the loop if some never come.
    while (answers.size() < taken - taken % 6 && reading.elapsed() < 10000) {
        const ssize_t n = ::read(farEnd, block, sizeof block);
        if (n > 0)
            answers.append(block, n);
        // Keeps emptying the child's standard output, since a full pipe there would stop the
        // device in the middle of its answers.
        serve.process->waitForReadyRead(1);
        serve.collect();
    }
    // A frame the last write cut short is not whole: it gets no answer.
    const qint64 whole = taken - taken % 6;
    QVERIFY2(answers.size() == whole, qPrintable(QStringLiteral("%1 of %2 answered; %3 dropped")
                                                     .arg(answers.size())
                                                     .arg(whole)
                                                     .arg(serve.out.count("dropped: "))));
    // The expected answer to this frame is the same 6 bytes, so the answers must equal what was
    // sent, byte for byte.
    QVERIFY(answers == sent.left(whole));
    // A second flood has to get through as well, which shows that the device went back to reading
    // after its stall.
    QVERIFY(writeUntilStalled() > 0);
    // The master belongs to the PtyPeer, so the test closes just the descriptor it opened itself.
    if (!onPort)
        ::close(farEnd);
    serve.process->terminate();
    QCOMPARE(serve.finish(), 143);
}

void ZeltorctlStreamsTest::writeSignalsWhileAScriptIsReadFailTheWriteOnly_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGPIPE") << SIGPIPE;
    QTest::newRow("SIGXFSZ") << SIGXFSZ;
}

void ZeltorctlStreamsTest::writeSignalsWhileAScriptIsReadFailTheWriteOnly() {
    QFETCH(int, signal);
    // A closed pipe or a file over the size limit is a write that fails (74) in every phase:
    // the signals that tell of them do not end the run while its script is still read.
    int script[2] = {-1, -1};
    int output[2] = {-1, -1};
    QVERIFY(::pipe2(script, O_CLOEXEC) == 0 && ::pipe2(output, O_CLOEXEC) == 0);
    Zeltorctl run;
    run.process->setChildProcessModifier([&] {
        if (::dup2(script[0], STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0)
            ::_exit(99);
    });
    PtyPeer peer;
    run.process->start(QStringLiteral(ZELTORCTL_BINARY), {"run", "--port", peer.linkPath(), "-"});
    QVERIFY(run.process->waitForStarted(10000));
    ::close(script[0]);
    ::close(output[0]); // nobody reads standard output
    ::close(output[1]);
    QVERIFY(catchesTermination(run));
    ::kill(pid_t(run.process->processId()), signal);
    const QByteArray text("send\n");
    QCOMPARE(::write(script[1], text.constData(), size_t(text.size())), ssize_t(text.size()));
    ::close(script[1]);
    QCOMPARE(run.finish(), 74);
    QCOMPARE(run.err, QByteArray("zeltorctl: cannot write standard output: Broken pipe\n"));
}

void ZeltorctlStreamsTest::serveHoldsLongAnswersWithinItsBound() {
    if (UnderAddressSanitizer)
        QSKIP("the address sanitizer maps terabytes of shadow memory: no address-space limit fits");
    // Every frame answered with 60,000 bytes, and a far end that sends frames but never reads:
    // the answers wait within their bound, not one per frame read.
    QTemporaryDir dir;
    QByteArray reply = "on * * * * * * reply";
    for (int i = 0; i < 60000; ++i)
        reply += ' ' + QByteArray::number(i % 251);
    const QString replies = writeFile(dir, "replies", reply + '\n');
    const QString link = dir.filePath("ttyUSB5");
    const QStringList arguments{"serve", "--pty", "--link", link, "--replies", replies};

    // What serve takes before its line is used, then the same under a limit 32 MB above that.
    qint64 base = 0;
    {
        Zeltorctl idle;
        idle.start(arguments);
        QVERIFY(idle.waitForOutput("linked at: "));
        base = processFigure(idle, "VmPeak");
        idle.process->terminate();
        QCOMPARE(idle.finish(), 143);
    }
    QVERIFY(base > 0);
    Zeltorctl serve;
    serve.process->setChildProcessModifier(addressSpaceLimit(base + 32 * 1024 * 1024));
    serve.process->setStandardOutputFile(QProcess::nullDevice());
    serve.start(arguments);
    QVERIFY(waitForPath(link));
    const int farEnd = openFarEnd(link);
    QVERIFY(farEnd >= 0);
    const qint64 taken =
        writeUntilStalled(farEnd, QByteArray("\x80\0\0\0\0\x80", 6).repeated(10923), serve);
    QVERIFY2(taken >= 6 && taken < 4 * 1024 * 1024, qPrintable(QString::number(taken)));
    QCOMPARE(serve.process->state(), QProcess::Running);
    qInfo("taken %lld bytes of frames; RSS %lld KB", taken, processFigure(serve, "VmRSS") / 1024);

    // The answers come whole once the far end reads.
    QByteArray answer;
    for (int i = 0; i < 60000; ++i)
        answer += char(i % 251);
    QByteArray got;
    const QDeadlineTimer deadline(20000);
    char block[65536];
    while (got.size() < 3 * answer.size() && !deadline.hasExpired()) {
        const ssize_t n = ::read(farEnd, block, sizeof block);
        if (n > 0)
            got.append(block, n);
        else
            serve.process->waitForFinished(1);
    }
    QCOMPARE(got.left(3 * answer.size()), answer.repeated(3));
    ::close(farEnd);
    serve.process->terminate();
    QCOMPARE(serve.finish(), 143);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void ZeltorctlStreamsTest::serveSendsAnswersLongerThanThePortsBuffer_data() {
    QTest::addColumn<bool>("onPort");
    QTest::addColumn<int>("size");
    QTest::newRow("5,000 bytes on a port") << true << 5000;
    QTest::newRow("65,536 bytes on a port") << true << 65536;
    QTest::newRow("65,536 bytes on a pseudo-terminal of its own") << false << 65536;
}

void ZeltorctlStreamsTest::serveSendsAnswersLongerThanThePortsBuffer() {
    QFETCH(bool, onPort);
    QFETCH(int, size);
    QTemporaryDir dir;
    QByteArray answer;
    QByteArray rules = "on 128 0 0 0 0 128 reply 128 0 0 0 0 128\non 1 * * * * * reply";
    for (int i = 0; i < size; ++i) {
        answer += char(i % 256);
        rules += ' ' + QByteArray::number(i % 256);
    }
    const QString replies = writeFile(dir, "replies", rules + '\n');
    PtyPeer peer;
    QVERIFY(peer.makeRaw());
    Zeltorctl serve;
    int farEnd = peer.master();
    if (onPort) {
        serve.start({"serve", "--port", peer.linkPath(), "--replies", replies});
        QVERIFY(servingOnPort(peer));
    } else {
        serve.start({"serve", "--pty", "--replies", replies});
        QVERIFY(serve.waitForOutput("\n"));
        farEnd = openFarEnd(serve.out.left(serve.out.indexOf('\n')).split(' ').last());
        QVERIFY(farEnd >= 0);
    }
    const QByteArray frame("\x01\x02\x03\x04\x05\x06", 6);
    QCOMPARE(::write(farEnd, frame.constData(), 6), ssize_t(6));
    QByteArray got;
    const QDeadlineTimer deadline(20000);
    char block[65536];
    while (got.size() < answer.size() && !deadline.hasExpired()) {
        const ssize_t n = ::read(farEnd, block, sizeof block);
        if (n > 0)
            got.append(block, n);
        else
            serve.process->waitForReadyRead(1);
        serve.collect();
    }
    QCOMPARE(got.size(), answer.size());
    QVERIFY(got == answer);
    // The parts logged make the answer (the echoes of the first frames aside).
    const auto logged = [&] {
        qsizetype values = 0;
        for (const QByteArray& line : serve.collect().split('\n'))
            if (line.startsWith("MSG Sent: ") && line != "MSG Sent: 128 0 0 0 0 128")
                values += line.mid(10).split(' ').size();
        return values;
    };
    const QDeadlineTimer printed(10000);
    while (logged() < size && !printed.hasExpired())
        serve.process->waitForReadyRead(5);
    QCOMPARE(logged(), qsizetype(size));
    if (!onPort)
        ::close(farEnd);
    serve.process->terminate();
    QCOMPARE(serve.finish(), 143);
}

void ZeltorctlStreamsTest::serveJudgesSilenceByWhenBytesCame_data() {
    QTest::addColumn<bool>("onPort");
    QTest::newRow("on a pseudo-terminal of its own") << false;
    QTest::newRow("on a port") << true;
}

namespace {

// Whether the process's main thread is blocked in poll, as an event loop waiting for its
// sources is; at most 10 s.
bool waitsInPoll(qint64 pid) {
    return QTest::qWaitFor(
        [pid] {
            QFile file(QStringLiteral("/proc/%1/syscall").arg(pid));
            if (!file.open(QIODevice::ReadOnly))
                return false;
            bool number = false;
            const long call = file.readAll().split(' ').value(0).trimmed().toLong(&number);
            if (!number)
                return false;
#ifdef SYS_poll
            if (call == SYS_poll)
                return true;
#endif
            return call == SYS_ppoll;
        },
        10000);
}

} // namespace

void ZeltorctlStreamsTest::serveJudgesSilenceByWhenBytesCame() {
    // Standard output a full pipe: the device's first line already waits for room. A stray
    // byte, a pause far beyond 4 characters, then a frame: the frame is answered, as it would
    // be with an output that keeps up.
    QFETCH(bool, onPort);
    int output[2] = {-1, -1};
    QVERIFY(::pipe2(output, O_CLOEXEC) == 0);
    QVERIFY(::fcntl(output[0], F_SETFL, O_NONBLOCK) == 0);
    int room = 0;
    const auto fill = [&] {
        ::fcntl(output[1], F_SETPIPE_SZ, 4096);
        room = ::fcntl(output[1], F_GETPIPE_SZ);
        const QByteArray filler(std::max(room, 0), '#');
        return room > 0 && ::write(output[1], filler.constData(), size_t(room)) == ssize_t(room);
    };
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyUSB5");
    PtyPeer peer;
    QVERIFY(peer.makeRaw());
    Zeltorctl serve;
    serve.process->setChildProcessModifier([&] {
        if (::dup2(output[1], STDOUT_FILENO) < 0)
            ::_exit(99);
    });
    int farEnd = -1;
    if (onPort) {
        // Standard output keeps up until the device is seen answering; then it is read empty
        // and filled.
        serve.start({"serve", "--port", peer.linkPath()});
        QVERIFY(servingOnPort(peer));
        char block[4096];
        while (::read(output[0], block, sizeof block) > 0) {
        }
        QVERIFY(fill());
        farEnd = peer.master();
    } else {
        QVERIFY(fill());
        serve.start({"serve", "--pty", "--link", link});
    }
    ::close(output[1]);
    if (!onPort) {
        QVERIFY(waitForPath(link));
        farEnd = openFarEnd(link);
    }
    QVERIFY(farEnd >= 0);
    const QByteArray frame("\x80\0\0\0\0\x80", 6);
    const auto answerOf = [farEnd] {
        QByteArray answer;
        const QDeadlineTimer answered(10000);
        while (answer.size() < 6 && !answered.hasExpired()) {
            char byte[6];
            const ssize_t n = ::read(farEnd, byte, size_t(6 - answer.size()));
            if (n > 0)
                answer.append(byte, n);
            else
                QThread::msleep(2);
        }
        return answer;
    };
    // The link is there before the device reads its side: on a loaded machine the stray byte
    // and the frame below could both be waiting when it first reads. It waits for its line in
    // the event loop's poll once it has started.
    if (!onPort)
        QVERIFY(waitsInPoll(serve.process->processId()));
    QCOMPARE(::write(farEnd, "\x07", 1), ssize_t(1));
    QTest::qWait(300);
    QCOMPARE(::write(farEnd, frame.constData(), 6), ssize_t(6));

    QByteArray out;
    const QByteArray expected = "MSG Recv: 7 \n"
                                "dropped: 1 byte of a partial frame, followed by silence: 7\n"
                                "MSG Recv: 128 0 0 0 0 128 \nMSG Sent: 128 0 0 0 0 128\n";
    const QDeadlineTimer deadline(10000);
    char block[4096];
    while (!out.contains(expected) &&
           !out.contains("dropped: 1 byte of a partial frame, "
                         "followed by silence: 128") &&
           !deadline.hasExpired()) {
        const ssize_t n = ::read(output[0], block, sizeof block);
        if (n > 0)
            out.append(block, n);
        else
            serve.process->waitForFinished(2);
    }
    out = out.mid(room);
    QVERIFY2(out.contains(expected), out.constData());
    QCOMPARE(answerOf().toHex(' '), frame.toHex(' '));
    if (!onPort)
        ::close(farEnd);
    serve.process->terminate();
    QCOMPARE(serve.finish(), 143);
    ::close(output[0]);
}

QTEST_GUILESS_MAIN(ZeltorctlStreamsTest)
#include "tst_zeltorctl_streams.moc"
