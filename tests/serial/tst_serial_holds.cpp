// Which holds on a device are real: a live process other than this one that has it open now.
// Exclusive mode, lock files and flock left behind, planted or unreadable, are stale.
#include "DeviceHolder.h"
#include "HelperRun.h"
#include "MappedPortDirectory.h"
#include "PtyPeer.h"
#include "SerialExceptions.h"
#include "SerialHost.h"
#include "TestPorts.h"

#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#ifndef TIOCGEXCL
#define TIOCGEXCL _IOR('T', 0x40, int)
#endif

Q_DECLARE_METATYPE(DeviceHolder::Way)
Q_DECLARE_METATYPE(PortProbe::Status)
Q_DECLARE_METATYPE(PortProbe::Hold)

namespace {

enum class Left {
    LiveChild,      // the holder is running
    KilledChild,    // the holder was killed (SIGKILL) and released nothing itself
    Empty,          // a lock file without content, older than a writer needs
    Garbage,        // a lock file of text that is no number
    Binary,         // a lock file of bytes that are no number
    Dangling,       // a lock file that is a link to nothing
    NamesUnrelated, // a lock file naming a live process that does not have the device open
    FreshEmpty,     // an empty lock file made just now by this user: a writer may be halfway
};

const QString LockFolder = QStringLiteral("/var/lock");

// Lock files are machine-wide: names of this process's own keep other test runs out of them.
QString linkName() {
    return QStringLiteral("ttyZH%1").arg(::getpid());
}

bool makeOld(const QString& path) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) ==
           0;
}

bool plant(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

bool exists(const QString& path) {
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

bool exclusiveModeSet(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    const bool set = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    ::close(fd);
    return set;
}

} // namespace

class HoldsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void holds_data();
    void holds();
    void anotherUsersLockFile_data();
    void anotherUsersLockFile();
    void lockFileOfAUserWhoCannotOpenTheDevice_data();
    void lockFileOfAUserWhoCannotOpenTheDevice();
    void pathOnlyHandleIsNoHolder_data();
    void pathOnlyHandleIsNoHolder();
    void flockHolderNamed_data();
    void flockHolderNamed();
    void staleExclusiveModeWhereItCannotBeOverridden();
    void noLockFolderCanBeWritten();
    void probeTellsWithoutChanging_data();
    void probeTellsWithoutChanging();
    void probeOfSeveralInOnePass();
    void holderAmongManyProcesses_data();
    void holderAmongManyProcesses();
    void openRunsBesideTheEventLoop();
    void graceCountedOncePerName();
    void leftoversOfEndedOpens_data();
    void leftoversOfEndedOpens();
};

void HoldsTest::initTestCase() {
    if (!QFileInfo(LockFolder).isWritable())
        QSKIP("the lock folder /var/lock is not writable here; lock-file cases cannot run");
}

void HoldsTest::holds_data() {
    QTest::addColumn<DeviceHolder::Way>("way");
    QTest::addColumn<bool>("lockFile"); // the holder writes a lock file, or one is planted
    QTest::addColumn<Left>("left");
    QTest::addColumn<bool>("atQtsName");     // the lock file has the name Qt SerialPort gives it
    QTest::addColumn<bool>("opens");         // else: the in-use notice
    QTest::addColumn<bool>("lockFileStays"); // not ours to remove

    using W = DeviceHolder::Way;
    const struct {
        const char* name;
        W way;
        bool lockFile;
    } ways[] = {
        {"exclusive mode", W::Exclusive, false},
        {"lock file", W::Open, true},
        {"flock", W::Flock, false},
        {"plain open without a lock", W::Open, false},
    };
    for (const auto& way : ways) {
        QTest::addRow("%s, held by a live child", way.name)
            << way.way << way.lockFile << Left::LiveChild << false << false << way.lockFile;
        QTest::addRow("%s, left by a killed child", way.name)
            << way.way << way.lockFile << Left::KilledChild << false << true << false;
    }
    // It needs no permission on the device and can neither read nor write it.
    QTest::newRow("O_PATH handle, held by a live child")
        << W::PathOnly << false << Left::LiveChild << false << true << false;
    QTest::newRow("lock file at Qt's name, held by a live child")
        << W::Open << true << Left::LiveChild << true << false << true;
    QTest::newRow("lock file at Qt's name, left by a killed child")
        << W::Open << true << Left::KilledChild << true << true << false;
    const struct {
        const char* name;
        Left left;
        bool opens;
        bool stays;
    } planted[] = {
        {"empty", Left::Empty, true, false},
        {"garbage", Left::Garbage, true, false},
        {"binary", Left::Binary, true, false},
        {"dangling link", Left::Dangling, true, false},
        {"naming an unrelated live process", Left::NamesUnrelated, true, true},
        // Free once the grace, counted from the open's first sight of it, has passed.
        {"empty, made just now", Left::FreshEmpty, true, false},
    };
    for (const auto& file : planted) {
        for (const bool qtName : {false, true}) {
            QTest::addRow("lock file planted %s%s", file.name, qtName ? ", at Qt's name" : "")
                << W::Nothing << true << file.left << qtName << file.opens << file.stays;
        }
    }
}

void HoldsTest::holds() {
    QFETCH(DeviceHolder::Way, way);
    QFETCH(bool, lockFile);
    QFETCH(Left, left);
    QFETCH(bool, atQtsName);
    QFETCH(bool, opens);
    QFETCH(bool, lockFileStays);

    PtyPeer peer(linkName());
    QVERIFY(peer.isOpen());
    const QString lockPath =
        LockFolder + QStringLiteral("/LCK..") +
        (atQtsName ? peer.slavePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_'))
                   : linkName());
    QFile::remove(lockPath);
    // A row that fails halfway leaves nothing behind for the tests that run after it.
    const auto removeLockFile = qScopeGuard([&] { QFile::remove(lockPath); });

    DeviceHolder::Plan plan;
    if (lockFile && (left == Left::LiveChild || left == Left::KilledChild))
        plan.lockFile = lockPath;
    DeviceHolder holder(peer.slavePath(), way, plan);
    QVERIFY(holder.holds());
    switch (left) {
    case Left::LiveChild:
        break;
    case Left::KilledChild:
        holder.kill();
        break;
    case Left::Empty:
        QVERIFY(plant(lockPath, {}) && makeOld(lockPath));
        break;
    case Left::Garbage:
        QVERIFY(plant(lockPath, "no number here\n") && makeOld(lockPath));
        break;
    case Left::Binary:
        QVERIFY(plant(lockPath, QByteArray("\x00\xff\x13\x37\x00\x01", 6)) && makeOld(lockPath));
        break;
    case Left::Dangling:
        QVERIFY(QFile::link(QStringLiteral("/nonexistent/lock"), lockPath) && makeOld(lockPath));
        break;
    case Left::NamesUnrelated:
        // The child lives but has nothing of the device open.
        QVERIFY(
            plant(lockPath, QByteArray::number(qint64(holder.pid())).rightJustified(10) + '\n'));
        break;
    case Left::FreshEmpty:
        QVERIFY(plant(lockPath, {}));
        break;
    }

    auto port = portFor(peer);
    std::string holderText;
    try {
        port->setOpen(true);
    } catch (const EAlreadyOpen& e) {
        holderText = e.holder();
    }
    QCOMPARE(port->Open(), opens);
    if (!opens && left == Left::LiveChild) {
        // Who holds it, for the line on standard error: the child's number and name.
        const QString text = QString::fromStdString(holderText);
        QVERIFY2(text.contains(QStringLiteral("process %1 (").arg(holder.pid())), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("COM%1").arg(TestPortNumber)), qPrintable(text));
    }
    if (opens) {
        port->setOpen(false);
        QVERIFY2(!exclusiveModeSet(peer.slavePath()), "exclusive mode left after closing");
    }
    QCOMPARE(exists(lockPath), lockFileStays);
    QFile::remove(lockPath);
}

void HoldsTest::anotherUsersLockFile_data() {
    QTest::addColumn<bool>("genuine"); // written by the process it names, which has the device
    QTest::addColumn<QString>("outcome");
    QTest::newRow("planted by another user: ignored") << false << QStringLiteral("open");
    QTest::newRow("written by its live holder: honoured") << true << QStringLiteral("EAlreadyOpen");
}

void HoldsTest::anotherUsersLockFile() {
    QFETCH(bool, genuine);
    QFETCH(QString, outcome);
    if (::geteuid() != 0)
        QSKIP("needs root: the test runs programs as three other users");
    constexpr int Opener = 65534;  // runs the port; sees no other user's handles
    constexpr int Holder = 65533;  // the process the lock file names
    constexpr int Planter = 65532; // writes a lock file in another's name

    PtyPeer peer(QStringLiteral("ttyZU%1").arg(::getpid()));
    QVERIFY(peer.isOpen());
    QVERIFY(::chmod(QFile::encodeName(peer.slavePath()).constData(), 0666) == 0);
    QVERIFY(::chmod(QFile::encodeName(QFileInfo(peer.linkPath()).path()).constData(), 0755) == 0);
    const QString lockPath =
        LockFolder + QStringLiteral("/LCK..") + QFileInfo(peer.linkPath()).fileName();
    QFile::remove(lockPath);
    // A row that fails halfway leaves nothing behind for the tests that run after it.
    const auto removeLockFile = qScopeGuard([&] { QFile::remove(lockPath); });

    DeviceHolder::Plan holderPlan;
    holderPlan.userId = Holder;
    if (genuine)
        holderPlan.lockFile = lockPath;
    DeviceHolder holder(peer.slavePath(),
                        genuine ? DeviceHolder::Way::Open : DeviceHolder::Way::Nothing, holderPlan);
    QVERIFY(holder.holds());
    std::unique_ptr<DeviceHolder> planter;
    if (!genuine) {
        DeviceHolder::Plan plan;
        plan.userId = Planter;
        plan.lockFile = lockPath;
        plan.lockPid = holder.pid();
        planter =
            std::make_unique<DeviceHolder>(peer.slavePath(), DeviceHolder::Way::Nothing, plan);
        QVERIFY(planter->holds());
    }

    const HelperRun run = runHelper(QStringLiteral(SERIAL_OPEN_HELPER), {peer.linkPath()},
                                    [] { return becomeUser(Opener); });
    QVERIFY2(run.ran, run.out.constData());
    QCOMPARE(QString::fromUtf8(run.out).section(QLatin1Char('\n'), 0, 0), outcome);
    if (genuine)
        QVERIFY2(run.err.contains(QByteArray::number(qint64(holder.pid()))), run.err.constData());
    QVERIFY2(exists(lockPath), "another user's lock file was removed");
    QFile::remove(lockPath);
}

void HoldsTest::lockFileOfAUserWhoCannotOpenTheDevice_data() {
    QTest::addColumn<uint>("owner"); // the device's
    QTest::addColumn<uint>("group");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<QString>("outcome");
    constexpr uint Opener = 65533;  // in its own group and in nogroup
    constexpr uint Nogroup = 65534; // nobody's group in the account database
    // nobody writes a lock file naming its own live process, whose handles the opener cannot
    // see: whether it may be a holder's depends on whether nobody could open the device.
    QTest::newRow("nobody may not open the device: no hold")
        << 0u << Opener << 0660u << QStringLiteral("open");
    QTest::newRow("nobody may not open the device, owned by the opener: no hold")
        << Opener << Opener << 0600u << QStringLiteral("open");
    QTest::newRow("everybody may open the device: honoured")
        << 0u << 0u << 0666u << QStringLiteral("EAlreadyOpen");
    QTest::newRow("nobody's group may open the device: honoured")
        << 0u << Nogroup << 0660u << QStringLiteral("EAlreadyOpen");
    QTest::newRow("nobody owns the device: honoured")
        << 65534u << Opener << 0660u << QStringLiteral("EAlreadyOpen");
}

void HoldsTest::lockFileOfAUserWhoCannotOpenTheDevice() {
    QFETCH(uint, owner);
    QFETCH(uint, group);
    QFETCH(uint, mode);
    QFETCH(QString, outcome);
    if (::geteuid() != 0)
        QSKIP("needs root: the test runs programs as two other users");
    constexpr int Nobody = 65534;
    constexpr gid_t Opener = 65533;

    PtyPeer peer(QStringLiteral("ttyZG%1").arg(::getpid()));
    QVERIFY(peer.isOpen());
    const QByteArray device = QFile::encodeName(peer.slavePath());
    QVERIFY(::chown(device.constData(), owner, group) == 0);
    QVERIFY(::chmod(device.constData(), mode) == 0);
    QVERIFY(::chmod(QFile::encodeName(QFileInfo(peer.linkPath()).path()).constData(), 0755) == 0);
    const QString lockPath =
        LockFolder + QStringLiteral("/LCK..") + QFileInfo(peer.linkPath()).fileName();
    QFile::remove(lockPath);
    const auto removeLockFile = qScopeGuard([&] { QFile::remove(lockPath); });
    DeviceHolder::Plan plan;
    plan.userId = Nobody;
    plan.lockFile = lockPath;
    DeviceHolder planter(peer.slavePath(), DeviceHolder::Way::Nothing, plan);
    QVERIFY(planter.holds());

    const HelperRun run = runHelper(QStringLiteral(SERIAL_OPEN_HELPER), {peer.linkPath()}, [] {
        const gid_t groups[] = {Opener, 65534};
        return ::setgroups(2, groups) == 0 && ::setgid(Opener) == 0 && ::setuid(Opener) == 0;
    });
    QVERIFY2(run.ran, run.out.constData());
    QCOMPARE(QString::fromUtf8(run.out).section(QLatin1Char('\n'), 0, 0), outcome);
    if (outcome == QLatin1String("EAlreadyOpen"))
        QVERIFY2(run.err.contains(QByteArray::number(qint64(planter.pid()))), run.err.constData());
    QVERIFY2(exists(lockPath), "another user's lock file was removed");
}

void HoldsTest::pathOnlyHandleIsNoHolder_data() {
    QTest::addColumn<int>("user"); // whose the O_PATH handle is; -1: the test's own
    QTest::newRow("this user's") << -1;
    QTest::newRow("another user's, on a device only root may open") << 65534;
}

void HoldsTest::pathOnlyHandleIsNoHolder() {
    QFETCH(int, user);
    if (user >= 0 && ::geteuid() != 0)
        QSKIP("needs root: the handle is another user's");
    PtyPeer peer(linkName());
    QVERIFY(peer.isOpen());
    QVERIFY(::chmod(QFile::encodeName(peer.slavePath()).constData(), 0600) == 0);
    DeviceHolder::Plan plan;
    plan.userId = user;
    DeviceHolder holder(peer.slavePath(), DeviceHolder::Way::PathOnly, plan);
    QVERIFY(holder.holds());

    const PortProbe probe = SerialHost::probe(peer.linkPath());
    QCOMPARE(probe.status, PortProbe::Status::Free);
    auto port = portFor(peer);
    port->setOpen(true);
    QVERIFY(port->Open());
    port->SendByte(42);
    QCOMPARE(peer.read(1), QByteArray("*"));
    port->setOpen(false);
}

void HoldsTest::flockHolderNamed_data() {
    QTest::addColumn<int>("flocksAfter");
    QTest::addColumn<bool>("handOver");
    QTest::addColumn<int>("user");
    // The host's lock table lists the newest first: 300 locks make it far longer than a page.
    QTest::newRow("behind 300 flocks of the holder's own files") << 300 << false << -1;
    QTest::newRow("behind 300 flocks of another user's files") << 300 << false << 65534;
    // As `flock DEV sleep 40` with the `flock` killed: the lock table names the ended taker.
    QTest::newRow("taken by a process that ended, held by its child") << 0 << true << -1;
}

void HoldsTest::flockHolderNamed() {
    QFETCH(int, flocksAfter);
    QFETCH(bool, handOver);
    QFETCH(int, user);
    if (user >= 0 && ::geteuid() != 0)
        QSKIP("needs root: the holder runs as another user");
    PtyPeer peer(linkName());
    QVERIFY(peer.isOpen());
    QVERIFY(::chmod(QFile::encodeName(peer.slavePath()).constData(), 0666) == 0);
    DeviceHolder::Plan plan;
    plan.userId = user;
    plan.flocksAfter = flocksAfter;
    plan.handOver = handOver;
    DeviceHolder holder(peer.slavePath(), DeviceHolder::Way::Flock, plan);
    QVERIFY(holder.holds());
    if (handOver)
        QVERIFY(holder.pid() != holder.takerPid() && ::kill(holder.takerPid(), 0) != 0);
    if (flocksAfter > 0) {
        // The device's line stands beyond the first page of the table.
        struct stat node {};
        QVERIFY(::stat(QFile::encodeName(peer.slavePath()).constData(), &node) == 0);
        QFile locks(QStringLiteral("/proc/locks"));
        QVERIFY(locks.open(QIODevice::ReadOnly));
        const QByteArray table = locks.readAll();
        const QByteArray file =
            QByteArray::number(::major(node.st_dev), 16).rightJustified(2, '0') + ':' +
            QByteArray::number(::minor(node.st_dev), 16).rightJustified(2, '0') + ':' +
            QByteArray::number(qulonglong(node.st_ino)) + ' ';
        QVERIFY2(table.indexOf(file) > 4096, qPrintable(QString::number(table.indexOf(file))));
    }

    const PortProbe probe = SerialHost::probe(peer.linkPath());
    QCOMPARE(probe.status, PortProbe::Status::Held);
    QCOMPARE(probe.how, PortProbe::Hold::Flock);
    QVERIFY(probe.holder.has_value());
    QCOMPARE(probe.holder->pid, qint64(holder.pid()));
    auto port = portFor(peer);
    std::string said;
    try {
        port->setOpen(true);
    } catch (const EAlreadyOpen& e) {
        said = e.holder();
    }
    QVERIFY(!port->Open());
    const QString text = QString::fromStdString(said);
    QVERIFY2(
        text.contains(
            QStringLiteral("process %1 (serial_holds), which holds a flock").arg(holder.pid())),
        qPrintable(text));
}

void HoldsTest::staleExclusiveModeWhereItCannotBeOverridden() {
    if (::geteuid() != 0)
        QSKIP("needs root: the port runs as another user");
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    QVERIFY(::chmod(QFile::encodeName(peer.slavePath()).constData(), 0666) == 0);
    {
        DeviceHolder holder(peer.slavePath(), DeviceHolder::Way::Exclusive);
        QVERIFY(holder.holds());
        holder.kill(); // the mode outlives it: the far end (the test) keeps the line
    }
    QVERIFY(exclusiveModeSet(peer.slavePath()));

    const HelperRun run = runHelper(QStringLiteral(SERIAL_OPEN_HELPER), {peer.slavePath()},
                                    [] { return becomeUser(65534); });
    QVERIFY2(run.ran, run.out.constData());
    const QString said = QString::fromUtf8(run.out);
    QVERIFY2(said.startsWith(QLatin1String("EInOutError\n")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("COM1 (%1)").arg(peer.slavePath())), qPrintable(said));
    QVERIFY2(said.contains(QLatin1String("exclusive mode")), qPrintable(said));
    QVERIFY2(said.contains(QLatin1String("no process holds the device")), qPrintable(said));

    // Where the host lets the port open it anyway, it does, and its close clears the mode.
    PtyPeer unused;
    auto port = portFor(unused);
    port->setPortDirectory(std::make_shared<MappedPortDirectory>(
        std::map<quint16, QString>{{TestPortNumber, peer.slavePath()}}));
    port->setOpen(true);
    QVERIFY(port->Open());
    port->setOpen(false);
    QVERIFY(!exclusiveModeSet(peer.slavePath()));
}

void HoldsTest::noLockFolderCanBeWritten() {
    if (::geteuid() != 0)
        QSKIP("needs root: the port runs in a mount namespace of its own");
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    const HelperRun run = runHelper(QStringLiteral(SERIAL_OPEN_HELPER), {peer.slavePath()}, [] {
        // Private first, so that nothing mounted here reaches the host's own view.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        for (const char* folder : {"/run/lock", "/var/lock", "/tmp", "/var/tmp"}) {
            struct stat info {};
            if (::stat(folder, &info) == 0 &&
                ::mount("tmpfs", folder, "tmpfs", MS_RDONLY, nullptr) != 0)
                return false;
        }
        return true;
    });
    if (!run.ran)
        QSKIP("no mount namespace to be had here");
    const QString said = QString::fromUtf8(run.out);
    QVERIFY2(said.startsWith(QLatin1String("EInOutError\n")), qPrintable(said));
    QVERIFY2(said.contains(QLatin1String("No lock file could be made for COM1")), qPrintable(said));
    QVERIFY2(said.contains(QLatin1String("/var/lock")) && said.contains(QLatin1String("/tmp")),
             qPrintable(said));
}

void HoldsTest::probeTellsWithoutChanging_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<PortProbe::Status>("status");
    QTest::addColumn<PortProbe::Hold>("how");
    using S = PortProbe::Status;
    using H = PortProbe::Hold;
    QTest::newRow("free") << QStringLiteral("free") << S::Free << H::None;
    QTest::newRow("plain open") << QStringLiteral("open") << S::Held << H::OpenOnly;
    QTest::newRow("exclusive mode") << QStringLiteral("exclusive") << S::Held << H::ExclusiveMode;
    QTest::newRow("flock") << QStringLiteral("flock") << S::Held << H::Flock;
    QTest::newRow("lock file") << QStringLiteral("lock") << S::Held << H::LockFile;
    QTest::newRow("old garbage lock file") << QStringLiteral("garbage") << S::Free << H::None;
    QTest::newRow("O_PATH handle") << QStringLiteral("pathonly") << S::Free << H::None;
    QTest::newRow("missing") << QStringLiteral("missing") << S::Missing << H::None;
    QTest::newRow("fifo") << QStringLiteral("fifo") << S::NotTerminal << H::None;
    QTest::newRow("directory") << QStringLiteral("directory") << S::Directory << H::None;
}

void HoldsTest::probeTellsWithoutChanging() {
    QFETCH(QString, setup);
    QFETCH(PortProbe::Status, status);
    QFETCH(PortProbe::Hold, how);

    PtyPeer peer(linkName());
    QVERIFY(peer.isOpen());
    const QString lockPath = LockFolder + QStringLiteral("/LCK..") + linkName();
    QFile::remove(lockPath);
    // A row that fails halfway leaves nothing behind for the tests that run after it.
    const auto removeLockFile = qScopeGuard([&] { QFile::remove(lockPath); });
    QString path = peer.linkPath();
    std::unique_ptr<DeviceHolder> holder;
    DeviceHolder::Plan plan;
    using W = DeviceHolder::Way;
    if (setup == QLatin1String("open") || setup == QLatin1String("lock")) {
        if (setup == QLatin1String("lock"))
            plan.lockFile = lockPath;
        holder = std::make_unique<DeviceHolder>(peer.slavePath(), W::Open, plan);
    } else if (setup == QLatin1String("exclusive")) {
        holder = std::make_unique<DeviceHolder>(peer.slavePath(), W::Exclusive);
    } else if (setup == QLatin1String("flock")) {
        holder = std::make_unique<DeviceHolder>(peer.slavePath(), W::Flock);
    } else if (setup == QLatin1String("pathonly")) {
        holder = std::make_unique<DeviceHolder>(peer.slavePath(), W::PathOnly);
    } else if (setup == QLatin1String("garbage")) {
        QVERIFY(plant(lockPath, "no number\n") && makeOld(lockPath));
    } else if (setup != QLatin1String("free")) {
        QVERIFY(QFile::remove(path));
        if (setup == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        else if (setup == QLatin1String("directory"))
            QVERIFY(QDir().mkdir(path));
    }
    if (holder)
        QVERIFY(holder->holds());

    const PortProbe probe = SerialHost::probe(path);
    QCOMPARE(probe.status, status);
    QCOMPARE(probe.how, how);
    if (holder && status == PortProbe::Status::Held) {
        QVERIFY(probe.holder.has_value());
        QCOMPARE(probe.holder->pid, qint64(holder->pid()));
        QCOMPARE(probe.holder->name, QStringLiteral("serial_holds"));
    }
    if (status == PortProbe::Status::Free || status == PortProbe::Status::Held)
        QCOMPARE(probe.device, peer.slavePath());
    // Looking removes nothing.
    QCOMPARE(exists(lockPath), setup == QLatin1String("garbage") || setup == QLatin1String("lock"));
    QFile::remove(lockPath);
    if (setup == QLatin1String("directory"))
        QDir().rmdir(path);
}

void HoldsTest::probeOfSeveralInOnePass() {
    // As `zeltorctl ports` looks at every present port: each as a probe of its own would say.
    PtyPeer free(linkName() + QStringLiteral("a"));
    PtyPeer opened(linkName() + QStringLiteral("b"));
    PtyPeer flocked(linkName() + QStringLiteral("c"));
    QVERIFY(free.isOpen() && opened.isOpen() && flocked.isOpen());
    DeviceHolder reader(opened.slavePath(), DeviceHolder::Way::Open);
    DeviceHolder locker(flocked.slavePath(), DeviceHolder::Way::Flock);
    QVERIFY(reader.holds() && locker.holds());
    const QString missing = QFileInfo(free.linkPath()).path() + QStringLiteral("/nothing");

    const QList<PortProbe> probes = SerialHost::probe(
        QStringList{free.linkPath(), opened.linkPath(), missing, flocked.linkPath()});
    QCOMPARE(probes.size(), 4);
    QCOMPARE(probes[0].status, PortProbe::Status::Free);
    QCOMPARE(probes[1].status, PortProbe::Status::Held);
    QCOMPARE(probes[1].how, PortProbe::Hold::OpenOnly);
    QCOMPARE(probes[1].holder->pid, qint64(reader.pid()));
    QCOMPARE(probes[2].status, PortProbe::Status::Missing);
    QCOMPARE(probes[3].status, PortProbe::Status::Held);
    QCOMPARE(probes[3].how, PortProbe::Hold::Flock);
    QCOMPARE(probes[3].holder->pid, qint64(locker.pid()));
}

void HoldsTest::holderAmongManyProcesses_data() {
    QTest::addColumn<int>("holder"); // which of the sleepers keeps the device open; -1: all
    QTest::newRow("one in the middle") << 150;
    QTest::newRow("the last") << 299;
    QTest::newRow("all of them: the lowest") << -1;
}

void HoldsTest::holderAmongManyProcesses() {
    // Enough processes that the look shares them among threads (two at least, in batches): the
    // holder is found wherever it stands in the process list, and of several the lowest is named.
    QFETCH(int, holder);
    constexpr int Sleepers = 300;
    PtyPeer peer(linkName());
    QVERIFY(peer.isOpen());
    const int device =
        ::open(QFile::encodeName(peer.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(device >= 0);
    std::vector<pid_t> sleepers;
    const auto reap = qScopeGuard([&] {
        for (const pid_t pid : sleepers)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : sleepers)
            ::waitpid(pid, nullptr, 0);
    });
    for (int i = 0; i < Sleepers; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(peer.master()); // whoever holds the master plays the device
            if (holder >= 0 && i != holder)
                ::close(device);
            for (;;)
                ::pause();
        }
        QVERIFY(pid > 0);
        sleepers.push_back(pid);
    }
    ::close(device);
    const pid_t expected = holder >= 0 ? sleepers[std::size_t(holder)]
                                       : *std::min_element(sleepers.begin(), sleepers.end());

    const PortProbe probe = SerialHost::probe(peer.linkPath());
    QCOMPARE(probe.status, PortProbe::Status::Held);
    QCOMPARE(probe.how, PortProbe::Hold::OpenOnly);
    QVERIFY(probe.holder);
    QCOMPARE(probe.holder->pid, qint64(expected));
}

void HoldsTest::openRunsBesideTheEventLoop() {
    // An empty lock file of this user makes the open wait out its grace: meanwhile the thread's
    // event loop goes on, a second open is the same one, and a close ends the open unopened.
    PtyPeer peer(linkName());
    QVERIFY(peer.isOpen());
    const QString lockPath = LockFolder + QStringLiteral("/LCK..") + linkName();
    const QString ownLockPath = LockFolder + QStringLiteral("/LCK..") +
                                peer.slavePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
    QFile::remove(lockPath);
    const auto removeLockFile = qScopeGuard([&] { QFile::remove(lockPath); });
    QVERIFY(plant(lockPath, {}));
    auto port = portFor(peer);
    int ticksWhileOpening = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticksWhileOpening; });
    ticker.start(20);
    PortProbe whileOpening;
    QElapsedTimer sinceClose;
    QTimer::singleShot(200, [&] {
        port->setOpen(true); // the same open: nothing nested
        whileOpening = SerialHost::probe(peer.linkPath());
        sinceClose.start();
        port->setOpen(false);
    });
    port->setOpen(true);
    const qint64 closeTookMs = sinceClose.elapsed();
    ticker.stop();
    // The close ends the wait at once, not when the grace (5 s from the first sight) is over.
    QVERIFY2(closeTookMs < 2500, qPrintable(QString::number(closeTookMs)));
    QVERIFY2(ticksWhileOpening > 5, qPrintable(QString::number(ticksWhileOpening)));
    // The first hold was taken before the grace began: another program would see it.
    QCOMPARE(whileOpening.status, PortProbe::Status::Held);
    QCOMPARE(whileOpening.how, PortProbe::Hold::Flock);
    QVERIFY(!port->Open());
    QVERIFY2(!exists(ownLockPath), "the holds of an open closed meanwhile were kept");
    port->setOpen(true); // and the port opens as usual afterwards
    QVERIFY(port->Open());
}

void HoldsTest::graceCountedOncePerName() {
    // An empty lock file of this user, touched five times a second: its change time keeps
    // moving, and the grace still ends 5 s after the open first saw it.
    PtyPeer peer(linkName());
    QVERIFY(peer.isOpen());
    const QString lockPath = LockFolder + QStringLiteral("/LCK..") + linkName();
    QFile::remove(lockPath);
    const auto removeLockFile = qScopeGuard([&] { QFile::remove(lockPath); });
    QVERIFY(plant(lockPath, {}));
    const QByteArray lockName = QFile::encodeName(lockPath);
    QElapsedTimer touching;
    touching.start();
    bool stillTouching = true;
    QTimer toucher;
    QObject::connect(&toucher, &QTimer::timeout, [&] {
        if (touching.elapsed() > 20000) { // a port that waits for ever gets its answer at last
            stillTouching = false;
            toucher.stop();
            return;
        }
        ::utimensat(AT_FDCWD, lockName.constData(), nullptr, 0);
    });
    toucher.start(200);
    auto port = portFor(peer);
    port->setOpen(true);
    QVERIFY2(stillTouching, "the open waited until the file stopped changing");
    QVERIFY(port->Open());
    QVERIFY2(!exists(lockPath), "the empty lock file was left after its grace");
}

void HoldsTest::leftoversOfEndedOpens_data() {
    QTest::addColumn<QString>("leftover");
    QTest::addColumn<bool>("removed");
    // A draft of a lock file, in the lock folder: "LTMP.<pid>.<hex>".
    QTest::newRow("draft of an ended program") << "draft" << true;
    QTest::newRow("draft of a live program") << "draft, live" << false;
    QTest::newRow("draft of an ended program of another user") << "draft, nobody's" << false;
    QTest::newRow("another tool's draft, LTMP.<pid>") << "draft, other kind" << false;
    // The private folder of a port's link, in /tmp: "zeltor_CTRL-<pid>-XXXXXX".
    QTest::newRow("private folder of an ended program, empty") << "folder" << true;
    QTest::newRow("private folder of an ended program, with its dangling link")
        << "folder, link" << true;
    QTest::newRow("private folder of a live program") << "folder, live" << false;
    QTest::newRow("private folder of an ended program of another user")
        << "folder, nobody's" << false;
    QTest::newRow("private folder of an ended program holding a file") << "folder, file" << false;
    QTest::newRow("a link at a private folder's name") << "folder, is a link" << false;
}

void HoldsTest::leftoversOfEndedOpens() {
    QFETCH(QString, leftover);
    QFETCH(bool, removed);
    if (leftover.contains(QLatin1String("nobody")) && ::geteuid() != 0)
        QSKIP("needs root: the leftover is another user's");
    PtyPeer peer(linkName());
    QVERIFY(peer.isOpen());
    DeviceHolder live(peer.slavePath(), DeviceHolder::Way::Nothing);
    QVERIFY(live.holds());
    const qint64 maker =
        leftover.contains(QLatin1String("live")) ? live.pid() : DeviceHolder::deadPid();
    const bool draft = leftover.startsWith(QLatin1String("draft"));
    const QString path =
        draft ? LockFolder + (leftover.contains(QLatin1String("other kind"))
                                  ? QStringLiteral("/LTMP.%1").arg(maker)
                                  : QStringLiteral("/LTMP.%1.3f9a0c2e71d4b8").arg(maker))
              : QStringLiteral("/tmp/zeltor_CTRL-%1-q7Rz0a").arg(maker);
    // Where the link at a folder's name leads: a folder of the same shape, which must stay.
    QTemporaryDir elsewhere;
    const QString inside = elsewhere.path() + QStringLiteral("/5c0ffee");
    const auto remove = [&] {
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    };
    remove();
    const auto removeAll = qScopeGuard(remove);
    const QByteArray name = QFile::encodeName(path);
    if (draft) {
        QVERIFY(plant(path, QByteArray::number(maker) + "\nzeltorctl\n"));
    } else if (leftover == QLatin1String("folder, is a link")) {
        QVERIFY(QFile::link(QStringLiteral("/nonexistent"), inside));
        QVERIFY(QFile::link(elsewhere.path(), path));
    } else {
        QVERIFY(QDir().mkdir(path));
        QVERIFY(::chmod(name.constData(), 0700) == 0);
        if (leftover.contains(QLatin1String("link")) || leftover.contains(QLatin1String("nobody")))
            QVERIFY(
                QFile::link(QStringLiteral("/proc/self/fd/7"), path + QStringLiteral("/9e3b77c1")));
        if (leftover.contains(QLatin1String("file")))
            QVERIFY(plant(path + QStringLiteral("/notes"), "kept\n"));
    }
    if (leftover.contains(QLatin1String("nobody"))) {
        QVERIFY(::lchown(name.constData(), 65534, 65534) == 0);
        if (!draft)
            QVERIFY(::lchown(QFile::encodeName(path + QStringLiteral("/9e3b77c1")).constData(),
                             65534, 65534) == 0);
    }

    auto port = portFor(peer);
    port->setOpen(true);
    QVERIFY(port->Open());
    QCOMPARE(!exists(path), removed);
    if (leftover == QLatin1String("folder, is a link"))
        QVERIFY2(exists(inside), "the open removed what a link at a folder's name leads to");
    port->setOpen(false);
}

QTEST_GUILESS_MAIN(HoldsTest)
#include "tst_serial_holds.moc"
