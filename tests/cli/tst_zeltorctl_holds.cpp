// Holds that no other user can turn against the operator, and one winner when programs race:
// zeltorctl run as root (and as another user) against pseudo-terminals, with lock folders and
// lock files planted by other users, each a forked child that becomes that user.
#include "DeviceHolder.h"
#include "HelperRun.h"
#include "PtyPeer.h"
#include "SerialHost.h"
#include "ZeltorctlProcess.h"

#include <QScopeGuard>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int Nobody = 65534;    // plants what it can in folders everybody may write
constexpr int ThirdUser = 65533; // owns files the planted link points at

// Runs `body` (plain system calls only) in a child that has become user `id`.
bool asUser(int id, const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(becomeUser(id) && body() ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool setTimes(const QString& path, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) ==
           0;
}

QByteArray textPid(qint64 pid) {
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

// The name Qt and most tools give the lock of /dev/pts/N.
QString lockNameOf(const QString& slavePath) {
    return QStringLiteral("LCK..") + slavePath.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
}

// Lets another user open the test's device through its link.
bool openToEverybody(const PtyPeer& peer) {
    return ::chmod(QFile::encodeName(peer.slavePath()).constData(), 0666) == 0 &&
           ::chmod(QFile::encodeName(QFileInfo(peer.linkPath()).path()).constData(), 0755) == 0;
}

} // namespace

class ZeltorctlHoldsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void plantedLockFolderLink();
    void futureDatedEmptyLockFile_data();
    void futureDatedEmptyLockFile();
    void plantedToolkitLockNames();
    void racingPrograms();
};

void ZeltorctlHoldsTest::init() {
    if (::geteuid() != 0)
        QSKIP("needs root: other users plant the files, and the port runs as root");
}

void ZeltorctlHoldsTest::plantedLockFolderLink() {
    const QString lockdev = QStringLiteral("/run/lock/lockdev");
    if (QFileInfo(lockdev).exists() || QFileInfo(lockdev).isSymLink())
        QSKIP("this host has a /run/lock/lockdev of its own");
    PtyPeer peer(QStringLiteral("ttyZL%1").arg(::getpid()));
    QVERIFY(peer.isOpen());

    // A third user's folder with a file that looks stale by every rule, and one that looks
    // left behind by a program that ended.
    const QString third = QStringLiteral("/tmp/zeltor-third-%1").arg(::getpid());
    QVERIFY(QDir().mkpath(third));
    const auto removeAll = qScopeGuard([&] {
        if (QFileInfo(lockdev).symLinkTarget() == third) // not another run's, made meanwhile
            QFile::remove(lockdev);
        QDir(third).removeRecursively();
    });
    const QString deadOwner =
        third + QStringLiteral("/LCK..") + QFileInfo(peer.linkPath()).fileName();
    const QString oldText = third + QLatin1Char('/') + lockNameOf(peer.slavePath());
    const QByteArray deadContent = textPid(DeviceHolder::deadPid());
    QVERIFY(writeFile(deadOwner, deadContent));
    QVERIFY(writeFile(oldText, "whatever\n"));
    QVERIFY(setTimes(oldText, std::time(nullptr) - 3600));
    for (const QString& path : {third, deadOwner, oldText})
        QVERIFY(::chown(QFile::encodeName(path).constData(), ThirdUser, ThirdUser) == 0);

    // Anybody may make an entry in /run/lock, so /var/lock/lockdev can be made to lead anywhere.
    const QByteArray target = QFile::encodeName(third);
    QVERIFY(asUser(Nobody, [&] {
        return ::symlink(target.constData(), "/run/lock/lockdev") == 0 || errno == EEXIST;
    }));
    if (QFileInfo(lockdev).symLinkTarget() != third)
        QSKIP("another run of this test holds /run/lock/lockdev at the moment");

    int status = -1;
    const Zeltorctl send = runZeltorctl({"--port", peer.linkPath(), "send"}, {}, &status);
    QVERIFY2(status == 0, send.err.constData());
    QCOMPARE(readFile(deadOwner), deadContent);
    QCOMPARE(readFile(oldText), QByteArray("whatever\n"));
    QCOMPARE(QDir(third).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
             2);
}

void ZeltorctlHoldsTest::futureDatedEmptyLockFile_data() {
    QTest::addColumn<int>("planter");
    QTest::addColumn<int>("opener");
    QTest::newRow("planted by another user, opened by root") << Nobody << 0;
    QTest::newRow("made by root, opened by root: free after the grace") << 0 << 0;
    QTest::newRow("made by the opening user: free after the grace") << Nobody << Nobody;
}

void ZeltorctlHoldsTest::futureDatedEmptyLockFile() {
    QFETCH(int, planter);
    QFETCH(int, opener);
    PtyPeer peer(QStringLiteral("ttyZF%1").arg(::getpid()));
    QVERIFY(peer.isOpen());
    QVERIFY(openToEverybody(peer));
    const QString lockPath = QStringLiteral("/tmp/LCK..") + QFileInfo(peer.linkPath()).fileName();
    QFile::remove(lockPath);
    const auto removeLockFile = qScopeGuard([&] { QFile::remove(lockPath); });
    const QByteArray lockName = QFile::encodeName(lockPath);
    // touch, then touch -d 2030-01-01: the file's date says it was made in the future.
    const auto plant = [&] {
        const int fd = ::open(lockName.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
        const timespec future[2] = {{1893456000, 0}, {1893456000, 0}};
        return ::utimensat(AT_FDCWD, lockName.constData(), future, 0) == 0;
    };
    QVERIFY(planter == 0 ? plant() : asUser(planter, plant));

    const HelperRun run =
        runHelper(QStringLiteral(ZELTORCTL_BINARY), {"--port", peer.linkPath(), "send"},
                  [opener] { return opener == 0 || becomeUser(opener); });
    QVERIFY2(run.ran, run.err.constData());
    QCOMPARE(peer.read(6).size(), 6);
    QVERIFY2(!QFileInfo::exists(lockPath), "the empty lock file was left");
}

void ZeltorctlHoldsTest::plantedToolkitLockNames() {
    PtyPeer peer(QStringLiteral("ttyZT%1").arg(::getpid()));
    QVERIFY(peer.isOpen());
    // At the name Qt would give its lock file: a file naming a live process of the planter that
    // has nothing open, which is no hold and not to be removed.
    const QString atQtsName = QStringLiteral("/run/lock/") + lockNameOf(peer.slavePath());
    QFile::remove(atQtsName);
    DeviceHolder::Plan plan;
    plan.userId = Nobody;
    plan.lockFile = atQtsName;
    DeviceHolder sleeper(peer.slavePath(), DeviceHolder::Way::Nothing, plan);
    QVERIFY(sleeper.holds());

    // And the names Qt gives its lock file when a device is opened as /proc/<pid>/fd/<n>, for
    // the process numbers the kernel hands out next.
    bool ok = false;
    const qint64 lastPid =
        readFile(QStringLiteral("/proc/sys/kernel/ns_last_pid")).trimmed().toLongLong(&ok);
    QVERIFY(ok);
    QStringList planted{atQtsName};
    for (qint64 pid = lastPid + 1; pid <= lastPid + 3000; ++pid) {
        for (int fd = 5; fd <= 7; ++fd)
            planted << QStringLiteral("/run/lock/LCK.._proc_%1_fd_%2").arg(pid).arg(fd);
    }
    const auto removePlanted = qScopeGuard([&] {
        for (const QString& path : planted)
            QFile::remove(path);
    });
    std::vector<QByteArray> names;
    for (const QString& path : planted.mid(1))
        names.push_back(QFile::encodeName(path));
    QVERIFY(asUser(Nobody, [&] {
        for (const QByteArray& name : names) {
            // Empty: Qt cannot tell whose it is, and waits for it to grow old. One there already
            // was planted by another run of this test at the same time.
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0 && errno != EEXIST)
                return false;
            if (fd >= 0)
                ::close(fd);
        }
        return true;
    }));

    // What `ports` says of the device, and what the open then does.
    const PortProbe probe = SerialHost::probe(peer.linkPath());
    QCOMPARE(probe.status, PortProbe::Status::Free);
    int status = -1;
    const Zeltorctl send = runZeltorctl({"--port", peer.linkPath(), "send"}, {}, &status);
    QVERIFY2(status == 0, send.err.constData());
    QCOMPARE(peer.read(6).size(), 6);
    QVERIFY2(QFileInfo::exists(atQtsName), "a file naming a live process was removed");
}

void ZeltorctlHoldsTest::racingPrograms() {
    constexpr int Contenders = 5;
    constexpr int Rounds = 8;
    PtyPeer peer(QStringLiteral("ttyZR%1").arg(::getpid()));
    QVERIFY(peer.isOpen());
    for (int round = 0; round < Rounds; ++round) {
        std::vector<Zeltorctl> runs(Contenders);
        // Started together: each is a fresh process that loads, parses and opens at once.
        for (Zeltorctl& run : runs)
            run.process->start(QStringLiteral(ZELTORCTL_BINARY),
                               {"--port", peer.linkPath(), "run", "-"});
        // The winner holds the port until the test answers, which it does once every other
        // contender has ended: however late a loaded machine starts one, the port is still held.
        for (Zeltorctl& run : runs) {
            QVERIFY(run.process->waitForStarted(10000));
            run.process->write("send\nexpect 1 within 60000\n");
            run.process->waitForBytesWritten(10000);
            run.process->closeWriteChannel();
        }
        std::vector<qint64> pids;
        for (Zeltorctl& run : runs)
            pids.push_back(run.process->processId());
        const auto ended = [&runs] {
            return std::count_if(runs.begin(), runs.end(), [](const Zeltorctl& run) {
                return run.process->state() == QProcess::NotRunning;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended() >= Contenders - 1, 30000);
        QCOMPARE(peer.read(6, 10000).size(), 6); // the winner's frame
        QVERIFY(peer.write(QByteArray(1, '\1'), 10000));
        std::vector<int> statuses;
        for (Zeltorctl& run : runs)
            statuses.push_back(run.finish());
        const auto winners = std::count(statuses.begin(), statuses.end(), 0);
        QString said;
        for (int i = 0; i < Contenders; ++i)
            said += QStringLiteral("[%1: %2] %3")
                        .arg(pids[i])
                        .arg(statuses[i])
                        .arg(QString::fromUtf8(runs[i].err));
        QVERIFY2(winners == 1, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(said)));
        const int winner = int(std::find(statuses.begin(), statuses.end(), 0) - statuses.begin());
        const QByteArray winnerPid = QByteArray::number(pids[winner]);
        for (int i = 0; i < Contenders; ++i) {
            if (i == winner)
                continue;
            QVERIFY2(statuses[i] == 2, qPrintable(said));
            QVERIFY2(runs[i].err.contains("process " + winnerPid + " (zeltorctl)"),
                     qPrintable(said));
        }
    }
}

QTEST_GUILESS_MAIN(ZeltorctlHoldsTest)
#include "tst_zeltorctl_holds.moc"
