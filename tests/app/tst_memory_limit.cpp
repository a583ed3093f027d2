#include "PtyPeer.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

// The window in a process of its own with its address space limited, flooded by its device until
// the log can hold no more: it says so once and goes on, taking bytes in, until asked to close.
// The operator's Select All and Copy of that full log get a box (too large to copy), never an
// abort, and Save As keeps every line.
class MemoryLimitTest : public QObject {
    Q_OBJECT
private slots:
    void aFullLogIsToldOnceAndTheWindowGoesOn();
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
    QStringList replies; // "selected ...", "copied ...", "saved"
    qint64 startVmKb = -1;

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
            else if (line.startsWith(QLatin1String("open ")))
                startVmKb = line.mid(5).toLongLong();
            else if (line.startsWith(QLatin1String("status ")))
                lastStatus = line.mid(7);
            else
                replies << line;
        }
    }
};

} // namespace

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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    w.process.setProcessEnvironment(env);
    w.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    w.process.start(QStringLiteral(WINDOW_UNDER_LIMIT), {peer.linkPath()});
    QVERIFY(w.process.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT((w.readLines(), w.startVmKb > 0), 30000);

    // The flood below is the same as this one; measured after it, the window's own start-up and
    // the painter's helper threads (their stacks and heaps are address space too) are in the
    // baseline, and the headroom is what the log may use.
    QByteArray block(1 << 16, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char(i * 131 + (i >> 8));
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
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 120000 && w.process.state() == QProcess::Running) {
        const ssize_t n = ::write(peer.master(), block.constData(), std::size_t(block.size()));
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        } else {
            pollfd p{peer.master(), POLLOUT, 0};
            poll(&p, 1, 5);
        }
        w.process.waitForReadyRead(0);
        w.readLines();
        if (sentAtFull < 0 && !w.boxes.isEmpty())
            sentAtFull = sent;
        if (sentAtFull >= 0 && sent - sentAtFull >= AfterFullBytes)
            break;
    }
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
