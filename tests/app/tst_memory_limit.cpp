#include "PtyPeer.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// The window in a process of its own with its address space limited, flooded by its device until
// the log can hold no more: it says so once and goes on, taking bytes in, until asked to close.
// The operator's Select All and Copy of that full log get a box (too large to copy), never an
// abort, and Save As keeps every line.
// Started under a limit (a memory control group, an address-space or data limit), the log is
// full at its budget, half the room the limit left at the start, long before the kernel would
// refuse memory or end the window.
class MemoryLimitTest : public QObject {
    Q_OBJECT
private slots:
    void aFullLogIsToldOnceAndTheWindowGoesOn();
    void aLimitFromTheStartFillsTheLogAtItsBudget_data();
    void aLimitFromTheStartFillsTheLogAtItsBudget();
};

namespace {

// Headroom over what the window maps at start: enough for a log of a few hundred MB.
constexpr qint64 HeadroomBytes = qint64(320) << 20;
// What the device sends after the log said it is full, to see that nothing else breaks.
constexpr qint64 AfterFullBytes = qint64(48) << 20;

qint64 vmSizeKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Line breaks in a file and its last byte, read a piece at a time.
qint64 lineBreaks(const QString& path, char* last) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QByteArray piece(1 << 24, Qt::Uninitialized);
    qint64 count = 0;
    *last = 0;
    for (qint64 n; (n = file.read(piece.data(), piece.size())) > 0;) {
        count += std::count(piece.constData(), piece.constData() + n, '\n');
        *last = piece[n - 1];
    }
    return count;
}

struct Window {
    QProcess process;
    QStringList boxes;
    QByteArray pending;
    QString lastStatus;
    QStringList replies;   // "selected ...", "copied ...", "saved"
    qint64 startVmKb = -1; // when the window's program began
    qint64 startDataKb = -1;
    qint64 openVmKb = -1; // once the port is open
    qint64 openDataKb = -1;
    qint64 budget = -1; // the log's, in bytes

    // Takes in what the window printed; true once a line came.
    // Sends a command and waits for its reply; empty when none came.
    QString ask(const QByteArray& command, int timeoutMs = 60000) {
        replies.clear();
        process.write(command);
        QElapsedTimer clock;
        clock.start();
        while (replies.isEmpty() && clock.elapsed() < timeoutMs &&
               process.state() == QProcess::Running) {
            process.waitForReadyRead(50);
            readLines();
        }
        return replies.value(0);
    }

    void readLines() {
        pending += process.readAllStandardOutput();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (line.startsWith(QLatin1String("box ")))
                boxes << line.mid(4);
            else if (line.startsWith(QLatin1String("start "))) {
                const QStringList f = line.mid(6).split(u' ');
                startVmKb = f.value(0).toLongLong();
                startDataKb = f.value(1).toLongLong();
            } else if (line.startsWith(QLatin1String("open "))) {
                const QStringList f = line.mid(5).split(u' ');
                openVmKb = f.value(0).toLongLong();
                openDataKb = f.value(1).toLongLong();
                budget = f.value(2).toLongLong();
            } else if (line.startsWith(QLatin1String("status ")))
                lastStatus = line.mid(7);
            else
                replies << line;
        }
    }
};

// Starts the window on `peer` through `launcher` (a program that ends in the window's, with
// `launcherArguments` before the window's own); true once its port is open.
bool startWindow(Window& w, const PtyPeer& peer, const QString& launcher = {},
                 const QStringList& launcherArguments = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    w.process.setProcessEnvironment(env);
    w.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList window{QStringLiteral(WINDOW_UNDER_LIMIT), peer.linkPath()};
    if (launcher.isEmpty())
        w.process.start(window.first(), window.mid(1));
    else
        w.process.start(launcher, launcherArguments + window);
    if (!w.process.waitForStarted(10000))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (w.openVmKb < 0 && clock.elapsed() < 30000 && w.process.state() == QProcess::Running) {
        w.process.waitForReadyRead(50);
        w.readLines();
    }
    return w.openVmKb > 0;
}

void stopWindow(Window& w) {
    w.process.write("q");
    if (!w.process.waitForFinished(30000)) {
        w.process.kill();
        w.process.waitForFinished(10000);
    }
}

// Floods the window as fast as the line takes `block` until its first box, then `afterFull`
// bytes more; the bytes sent in all, and those sent when the box came (-1: it never came).
void flood(Window& w, const PtyPeer& peer, const QByteArray& block, qint64 afterFull, qint64* sent,
           qint64* sentAtFull) {
    *sent = 0;
    *sentAtFull = -1;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 120000 && w.process.state() == QProcess::Running) {
        const ssize_t n = ::write(peer.master(), block.constData(), std::size_t(block.size()));
        if (n > 0) {
            *sent += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        } else {
            pollfd p{peer.master(), POLLOUT, 0};
            poll(&p, 1, 5);
        }
        w.process.waitForReadyRead(0);
        w.readLines();
        if (*sentAtFull < 0 && !w.boxes.isEmpty())
            *sentAtFull = *sent;
        if (*sentAtFull >= 0 && *sent - *sentAtFull >= afterFull)
            break;
    }
}

QByteArray floodBlock() {
    QByteArray block(1 << 16, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char(i * 131 + (i >> 8));
    return block;
}

// "The log is full: it holds N lines in M MB; ...": M in bytes.
qint64 heldBytesInBox(const QString& box) {
    const qsizetype in = box.indexOf(QLatin1String(" lines in "));
    const qsizetype mb = box.indexOf(QLatin1String(" MB"), in);
    if (in < 0 || mb < 0)
        return -1;
    return qint64(box.mid(in + 10, mb - in - 10).toDouble() * 1e6);
}

QByteArray readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(1 << 20) : QByteArray();
}

bool writeText(const QString& path, const QByteArray& text, QString* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    const bool ok =
        fd >= 0 && ::write(fd, text.constData(), std::size_t(text.size())) == text.size();
    if (!ok)
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// A memory control group made for the test under the one this process is in, with a limit;
// removed again when the test ends (after the processes in it have ended).
class MemoryGroup {
public:
    ~MemoryGroup() {
        if (!m_folder.isEmpty())
            ::rmdir(QFile::encodeName(m_folder).constData());
    }
    // False with the reason when no group can be made here.
    bool make(qint64 limit, QString* reason) {
        if (geteuid() != 0)
            return *reason = QStringLiteral("making a memory control group needs root"), false;
        QString parent;
        for (const QByteArray& line :
             readText(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            const qsizetype dash = f.indexOf("-");
            if (dash < 6 || dash + 3 >= f.size() || f[3] != "/")
                continue;
            if (f[dash + 1] == "cgroup" && f[dash + 3].split(',').contains("memory")) {
                m_unified = false;
                parent = QString::fromLocal8Bit(f[4]) + groupOf(false);
                break;
            }
            if (f[dash + 1] == "cgroup2" &&
                readText(QString::fromLocal8Bit(f[4]) + groupOf(true) + "/cgroup.controllers")
                    .split(' ')
                    .contains("memory")) {
                m_unified = true;
                parent = QString::fromLocal8Bit(f[4]) + groupOf(true);
            }
        }
        if (parent.isEmpty())
            return *reason = QStringLiteral("no memory controller is mounted"), false;
        if (m_unified && !readText(parent + "/cgroup.subtree_control").contains("memory") &&
            !writeText(parent + "/cgroup.subtree_control", "+memory", reason))
            return false;
        const QString folder = QStringLiteral("%1/zeltor-memory-%2").arg(parent).arg(getpid());
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
            return *reason = QStringLiteral("%1: %2").arg(
                       folder, QString::fromLocal8Bit(std::strerror(errno))),
                   false;
        m_folder = folder;
        return writeText(m_folder + (m_unified ? "/memory.max" : "/memory.limit_in_bytes"),
                         QByteArray::number(limit), reason);
    }
    QString processesFile() const { return m_folder + QStringLiteral("/cgroup.procs"); }
    // Processes in the group that the kernel ended for want of memory.
    qint64 outOfMemoryKills() const {
        const QByteArray text =
            readText(m_folder + (m_unified ? "/memory.events" : "/memory.oom_control"));
        for (const QByteArray& line : text.split('\n'))
            if (line.startsWith("oom_kill "))
                return line.mid(9).trimmed().toLongLong();
        return 0;
    }

private:
    // This process's group: "0::/path" in the unified hierarchy, "N:...memory...:/path" in the
    // first version's.
    static QByteArray groupOf(bool unified) {
        for (const QByteArray& line : readText(QStringLiteral("/proc/self/cgroup")).split('\n')) {
            const QList<QByteArray> f = line.split(':');
            if (f.size() >= 3 &&
                (unified ? f[0] == "0" && f[1].isEmpty() : f[1].split(',').contains("memory")))
                return f[2] == "/" ? QByteArray() : f[2];
        }
        return {};
    }

    QString m_folder;
    bool m_unified = false;
};

} // namespace

void MemoryLimitTest::aLimitFromTheStartFillsTheLogAtItsBudget_data() {
    QTest::addColumn<QString>("limit");
    QTest::newRow("address space (prlimit --as)") << QStringLiteral("as");
    QTest::newRow("data segments (prlimit --data)") << QStringLiteral("data");
    QTest::newRow("memory control group") << QStringLiteral("group");
}

void MemoryLimitTest::aLimitFromTheStartFillsTheLogAtItsBudget() {
    QFETCH(QString, limit);
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer maps terabytes of shadow memory: no memory limit fits");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("the address sanitizer maps terabytes of shadow memory: no memory limit fits");
#endif
#endif
    // Room the limit leaves over the window's start: more than the window would ever hold
    // without a budget of its own, twice its budget with one.
    constexpr qint64 Room = qint64(1) << 30;
    constexpr qint64 GroupLimit = qint64(640) << 20;
    PtyPeer peer(QStringLiteral("ttyACM%1").arg(getpid()));
    QVERIFY(peer.makeRaw());
    Window w;
    MemoryGroup group;
    qint64 bound = 0; // the most the log may hold
    if (limit == QLatin1String("group")) {
        QString reason;
        if (!group.make(GroupLimit, &reason))
            QSKIP(qPrintable(QStringLiteral("no memory control group for the test: ") + reason));
        QVERIFY(
            startWindow(w, peer, QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0\" && exec \"$@\""),
                         group.processesFile()}));
        bound = GroupLimit / 2;
    } else {
        const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
        if (prlimit.isEmpty())
            QSKIP("prlimit (util-linux) is not installed");
        // What the window takes by the time its port is open, unlimited.
        Window probe;
        QVERIFY(startWindow(probe, peer));
        stopWindow(probe);
        const bool data = limit == QLatin1String("data");
        const qint64 bytes = (data ? probe.openDataKb : probe.openVmKb) * 1024 + Room;
        QVERIFY(startWindow(w, peer, prlimit,
                            {QStringLiteral("--%1=%2").arg(data ? "data" : "as").arg(bytes),
                             QStringLiteral("--")}));
        // Half of what was left when the program began, at most.
        bound = (bytes - (data ? w.startDataKb : w.startVmKb) * 1024) / 2;
    }
    qInfo("the log's budget: %.1f MB (at most %.1f MB)", double(w.budget) / 1e6,
          double(bound) / 1e6);
    qint64 sent = 0;
    qint64 sentAtFull = -1;
    flood(w, peer, floodBlock(), AfterFullBytes, &sent, &sentAtFull);
    QVERIFY2(w.process.state() == QProcess::Running,
             qPrintable(QStringLiteral("the window ended after %1 MB, %2 killed for want of memory")
                            .arg(sent >> 20)
                            .arg(group.outOfMemoryKills())));
    QVERIFY2(sentAtFull >= 0, qPrintable(QStringLiteral("no box after %1 MB").arg(sent >> 20)));
    QVERIFY2(sent - sentAtFull >= AfterFullBytes, "the window stopped taking bytes in");
    QCOMPARE(w.boxes.size(), 1);
    QVERIFY2(w.boxes.first().startsWith(QLatin1String("The log is full")),
             qPrintable(w.boxes.first()));
    const qint64 held = heldBytesInBox(w.boxes.first());
    qInfo("log full after %lld MB sent: %s", sentAtFull >> 20, qPrintable(w.boxes.first()));
    QVERIFY2(held > 0 && held <= bound + 100000, qPrintable(w.boxes.first()));
    QVERIFY2(w.budget > 0 && w.budget <= bound, qPrintable(QString::number(w.budget)));
    stopWindow(w);
    QCOMPARE(w.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(w.process.exitCode(), 0);
    QCOMPARE(group.outOfMemoryKills(), 0);
}

void MemoryLimitTest::aFullLogIsToldOnceAndTheWindowGoesOn() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer maps terabytes of shadow memory: no address-space limit fits");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("the address sanitizer maps terabytes of shadow memory: no address-space limit fits");
#endif
#endif
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("prlimit (util-linux) is not installed");

    PtyPeer peer(QStringLiteral("ttyACM%1").arg(getpid()));
    QVERIFY(peer.makeRaw());
    Window w;
    QVERIFY(startWindow(w, peer));

    // The flood below is the same as this one; measured after it, the window's own start-up and
    // the painter's helper threads (their stacks and heaps are address space too) are in the
    // baseline, and the headroom is what the log may use.
    const QByteArray block = floodBlock();
    for (int i = 0; i < 128; ++i)
        QVERIFY(peer.write(block, 20000));
    QTest::qWait(1000);
    qInfo("warmed up");
    const qint64 warmVmKb = vmSizeKb(w.process.processId());
    QVERIFY(warmVmKb > 0);
    const qint64 limit = warmVmKb * 1024 + HeadroomBytes;
    QCOMPARE(
        QProcess::execute(prlimit, {QStringLiteral("--pid"), QString::number(w.process.processId()),
                                    QStringLiteral("--as=%1").arg(limit)}),
        0);

    // Flood as fast as the line takes it until the log is full, then some more.
    qint64 sent = 0;
    qint64 sentAtFull = -1;
    flood(w, peer, block, AfterFullBytes, &sent, &sentAtFull);
    QVERIFY2(w.process.state() == QProcess::Running, "the window ended under the memory limit");
    QVERIFY2(sentAtFull >= 0, qPrintable(QStringLiteral("no box after %1 MB").arg(sent >> 20)));
    QVERIFY2(sent - sentAtFull >= AfterFullBytes, "the window stopped taking bytes in");

    qInfo("log full after %lld MB sent: %s", sentAtFull >> 20, qPrintable(w.boxes.value(0)));
    qInfo("flood done: %lld MB", sent >> 20);
    // Still answering: it reports a full log that counts what it could not keep.
    QTest::qWait(500);
    w.process.write("s");
    QTRY_VERIFY_WITH_TIMEOUT(
        (w.process.waitForReadyRead(10), w.readLines(), !w.lastStatus.isEmpty()), 20000);
    const QStringList status = w.lastStatus.split(u' ');
    QCOMPARE(status.value(1), QStringLiteral("1"));
    QVERIFY(status.value(2).toLongLong() > 0);
    QCOMPARE(w.boxes.size(), 1);
    QVERIFY2(w.boxes.first().startsWith(QLatin1String("The log is full")),
             qPrintable(w.boxes.first()));

    // Ctrl+A, Ctrl+C on the full log: a box that says why and where to turn, and on it goes.
    const QString selected = w.ask("a");
    QVERIFY2(selected.startsWith(QLatin1String("selected ")), qPrintable(selected));
    QVERIFY(selected.mid(9).toLongLong() > 0);
    QCOMPARE(w.ask("c"), QStringLiteral("copied 0"));
    QCOMPARE(w.boxes.size(), 2);
    QVERIFY2(w.boxes.at(1).startsWith(QLatin1String("The selection is too large to copy")) &&
                 w.boxes.at(1).contains(QLatin1String("Save As")),
             qPrintable(w.boxes.at(1)));

    // Save As with the log full keeps every line it holds.
    QTemporaryDir folder;
    const QString saved = folder.filePath(QStringLiteral("full.txt"));
    QElapsedTimer saving;
    saving.start();
    const QString reply = w.ask("w" + QFile::encodeName(saved) + '\n', 120000);
    qInfo("saved the full log: %.1f MB in %lld ms", double(QFileInfo(saved).size()) / 1e6,
          saving.elapsed());
    QVERIFY2(reply == QLatin1String("saved"), qPrintable(w.boxes.join(u'|')));
    QCOMPARE(w.boxes.size(), 2);
    char last = 0;
    QCOMPARE(lineBreaks(saved, &last), status.value(0).toLongLong());
    QCOMPARE(last, '\n');
    QFile::remove(saved);

    // It ends only when asked, and then cleanly.
    w.process.write("q");
    QVERIFY(w.process.waitForFinished(30000));
    QCOMPARE(w.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(w.process.exitCode(), 0);
    w.readLines();
    QCOMPARE(w.boxes.size(), 2);
}

QTEST_GUILESS_MAIN(MemoryLimitTest)
#include "tst_memory_limit.moc"
