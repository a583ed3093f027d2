// Opening: which failure the operator is told about, and that a failed open holds nothing.
#include "DeviceHolder.h"
#include "MappedPortDirectory.h"
#include "PtyPeer.h"
#include "SerialExceptions.h"
#include "TestPorts.h"

#include <QScopeGuard>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TIOCGEXCL
// Opens a TSerialPort on devices that are missing, held, forbidden or not serial at all, and
// checks the exception type, its text and the state left behind. PtyPeer pseudo-terminals play the
// real devices, and a port directory maps a port number to the path under test. The helpers at the
// top write lock files in two pid formats and probe a device through a second handle. Several
// tests follow a refused open with another one once the cause is gone, since a handle or lock left
// over from the refusal would make that one fail.
#define TIOCGEXCL _IOR('T', 0x40, int)
#endif

// Lets a Way travel through a test data column and be read back with QFETCH.
Q_DECLARE_METATYPE(DeviceHolder::Way)

namespace {

const QString LockDirectory = QStringLiteral("/var/lock");

QString lockFileFor(const QString& name) {
    return LockDirectory + QStringLiteral("/LCK..") + name;
}

// The name Qt and most tools give the lock of /dev/pts/N.
QString qtLockName(const QString& slavePath) {
    // Cuts the five characters of "/dev/", so the path must start with them: /dev/pts/7 becomes
    // pts_7 and its lock file /var/lock/LCK..pts_7.
    return slavePath.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
}

bool writeLockFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// Pads the number on the left to ten characters and ends the line: pid 1234 gives six spaces, 1234
// and a newline, 11 bytes in all.
QByteArray textPid(pid_t pid) {
    return QByteArray::number(qint64(pid)).rightJustified(10, ' ') + '\n';
}

// The pid's four raw bytes in the machine's own byte order, with no newline.
QByteArray binaryPid(pid_t pid) {
    const qint32 value = pid;
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

// What other programs see of the device: exclusive mode and a flock, through a handle of their own.
struct SeenByOthers {
    // Both flags stay false when the device cannot be opened, so a check that expects a held
    // device fails instead of passing unseen.
    bool exclusive = false;
    bool flocked = false;
};

SeenByOthers seenByOthers(const QString& device) {
    SeenByOthers seen;
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, and
    // O_NONBLOCK keeps the open from waiting for a carrier.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return seen;
    int exclusive = 0;
    seen.exclusive = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    // A flock belongs to the open file description, so this handle conflicts with the port's even
    // inside one process. A lock won here is given back at once; of the failures, only EWOULDBLOCK
    // counts as held by someone else.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::flock(fd, LOCK_UN);
    else
        seen.flocked = errno == EWOULDBLOCK;
    ::close(fd);
    return seen;
}

} // namespace

class OpenTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void noPortChosen_data();
    void noPortChosen();
    void missingDeviceKeepsNumberForRetry();
    void heldByAnotherProgram_data();
    void heldByAnotherProgram();
    void staleLockFileIsNotInUse_data();
    void staleLockFileIsNotInUse();
    void openPortIsBusyForOthers();
    void permissionDeniedNamesTheDevice();
    void tooManyOpenFiles();
    void notASerialDevice_data();
    void notASerialDevice();
};

void OpenTest::initTestCase() {
    // A skip in initTestCase skips every test of the class, including those that use no lock file.
    if (!QFileInfo(LockDirectory).isWritable())
        QSKIP("the lock directory /var/lock is not writable here; lock-file cases cannot run");
}

void OpenTest::noPortChosen_data() {
    QTest::addColumn<bool>("promptForPort");
    QTest::addColumn<bool>("operatorDeclines");
    QTest::newRow("operator declines the prompt") << true << true;
    QTest::newRow("prompting switched off") << false << false;
}

void OpenTest::noPortChosen() {
    QFETCH(bool, promptForPort);
    QFETCH(bool, operatorDeclines);

    PtyPeer peer;
    QVERIFY(peer.isOpen());
    auto port = portFor(peer);
    // Number 0 means that no port is chosen, which is what leads the open to the prompt.
    port->setComNumber(0);
    port->setPromptForPort(promptForPort);
    int prompts = 0;
    QList<PortEntry> offered;
    port->setPortPrompt([&](const QList<PortEntry>& ports) -> std::optional<quint16> {
        ++prompts;
        offered = ports;
        if (operatorDeclines)
            return std::nullopt;
        // With prompting switched off this must not be reached: it would hand the open a usable
        // port, and the expected exception would not come.
        return TestPortNumber;
    });

    QVERIFY_THROWS_EXCEPTION(ENoPortSelected, port->setOpen(true));
    QCOMPARE(port->ComNumber(), quint16(0));
    QVERIFY(!port->Open());
    QCOMPARE(prompts, promptForPort ? 1 : 0);
    if (promptForPort) {
        QCOMPARE(offered.size(), 1);
        QCOMPARE(offered.first().number, TestPortNumber);
        QCOMPARE(offered.first().devicePath, peer.linkPath());
    }
}

void OpenTest::missingDeviceKeepsNumberForRetry() {
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    // Only the link goes; the pseudo-terminal behind it lives on, so linking to the same slave
    // path later brings the device back.
    QFile::remove(peer.linkPath()); // the adapter is not plugged in yet
    auto port = portFor(peer);
    port->setComNumber(0);
    port->setPromptForPort(true);
    int prompts = 0;
    port->setPortPrompt([&](const QList<PortEntry>&) -> std::optional<quint16> {
        ++prompts;
        return TestPortNumber;
    });

    try {
        port->setOpen(true);
        QFAIL("opened a missing device");
    } catch (const EBadId& e) {
        QCOMPARE(QString::fromStdString(e.message()),
                 QStringLiteral("ie_BadId - Specified comport doesn't exist"));
        // The text keeps its words; the port it concerns travels beside it.
        QCOMPARE(e.port(), unsigned(TestPortNumber));
        QCOMPARE(QString::fromStdString(e.device()), peer.linkPath());
        QCOMPARE(QString::fromStdString(e.portName()),
                 QStringLiteral("COM%1 (%2)").arg(TestPortNumber).arg(peer.linkPath()));
    }
    // The operator's choice outlives the failed open. The second open therefore uses it without
    // asking, and the prompt count at the end is still 1.
    QCOMPARE(port->ComNumber(), TestPortNumber);
    QVERIFY(!port->Open());

    QVERIFY(peer.relinkTo(peer.slavePath())); // plugged in
    port->setOpen(true);
    QVERIFY(port->Open());
    QCOMPARE(prompts, 1);
}

void OpenTest::heldByAnotherProgram_data() {
    QTest::addColumn<DeviceHolder::Way>("way");
    QTest::addColumn<QString>("lockName"); // "" for no lock file; "qt" / "link" for the name used
    QTest::addColumn<bool>("binaryLock");

    QTest::newRow("kernel exclusive mode") << DeviceHolder::Way::Exclusive << QString() << false;
    QTest::newRow("flock on the device") << DeviceHolder::Way::Flock << QString() << false;
    // The two lock-file rows vary both things at once: a text pid under the device's name, then a
    // binary pid under the link's name.
    QTest::newRow("lock file, text pid, device name")
        << DeviceHolder::Way::Open << QStringLiteral("qt") << false;
    QTest::newRow("lock file, binary pid, link name")
        << DeviceHolder::Way::Open << QStringLiteral("link") << true;
}

void OpenTest::heldByAnotherProgram() {
    QFETCH(DeviceHolder::Way, way);
    QFETCH(QString, lockName);
    QFETCH(bool, binaryLock);

    // Lock files are machine-wide: a link name of this process's own keeps tests that run
    // beside this one out of it.
    PtyPeer peer(QStringLiteral("ttyZT%1").arg(::getpid()));
    QVERIFY(peer.isOpen());
    // Empty until a row writes a lock file. The guard below reads it by reference at scope exit,
    // so it must be declared before the guard.
    QString lockPath;
    // A row that fails halfway leaves nothing behind for the tests that run after it.
    const auto removeLockFile = qScopeGuard([&] {
        if (!lockPath.isEmpty())
            QFile::remove(lockPath);
    });
    {
        // Lives to the end of this block: its process must still run while the port tries to open,
        // or the lock file would name a dead pid.
        DeviceHolder holder(peer.slavePath(), way);
        QVERIFY(holder.holds());
        if (!lockName.isEmpty()) {
            // With slave /dev/pts/7 and process 4321, "qt" gives LCK..pts_7 and "link" gives
            // LCK..ttyZT4321.
            lockPath = lockFileFor(lockName == QLatin1String("qt")
                                       ? qtLockName(peer.slavePath())
                                       : QFileInfo(peer.linkPath()).fileName());
            QVERIFY(writeLockFile(lockPath,
                                  binaryLock ? binaryPid(holder.pid()) : textPid(holder.pid())));
        }

        auto port = portFor(peer);
        try {
            port->setOpen(true);
            QFAIL("opened a device another program holds");
        } catch (const EAlreadyOpen& e) {
            QCOMPARE(QString::fromStdString(e.message()),
                     QStringLiteral("ie_Open - device already open"));
        }
        QVERIFY(!port->Open());
        if (!lockPath.isEmpty())
            QVERIFY2(QFile::exists(lockPath), "a live program's lock file was removed");
    }
    // Removed here already, because the guard runs only when the function returns, after the open
    // below.
    if (!lockPath.isEmpty())
        QFile::remove(lockPath);

    // The failed open held nothing: once the other program is gone the port opens.
    auto port = openPortFor(peer);
    QVERIFY(port->Open());
}

void OpenTest::staleLockFileIsNotInUse_data() {
    QTest::addColumn<bool>("binaryLock");
    QTest::newRow("text pid") << false;
    QTest::newRow("binary pid") << true;
}

void OpenTest::staleLockFileIsNotInUse() {
    QFETCH(bool, binaryLock);

    PtyPeer peer;
    QVERIFY(peer.isOpen());
    const QString lockPath = lockFileFor(qtLockName(peer.slavePath()));
    const auto removeLockFile = qScopeGuard([&] { QFile::remove(lockPath); });
    const pid_t dead = DeviceHolder::deadPid();
    // The file exists and is well formed, so only the pid in it can tell the port that nobody
    // holds the device.
    QVERIFY(writeLockFile(lockPath, binaryLock ? binaryPid(dead) : textPid(dead)));

    auto port = openPortFor(peer);
    QVERIFY(port->Open());
    port->setOpen(false);
    // The path is the one the stale file had, so this covers both that file and any lock the port
    // wrote in its place.
    QVERIFY2(!QFile::exists(lockPath), "a lock file was left after closing");
}

void OpenTest::openPortIsBusyForOthers() {
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    auto port = openPortFor(peer);

    const SeenByOthers whileOpen = seenByOthers(peer.slavePath());
    QVERIFY(whileOpen.exclusive);
    QVERIFY(whileOpen.flocked);
    QFile lock(lockFileFor(qtLockName(peer.slavePath())));
    QVERIFY(lock.open(QIODevice::ReadOnly));
    // The port's own lock is read as text: trimming drops the padding and the newline. Text that
    // is no number converts to 0, which is never this process's pid.
    QCOMPARE(lock.readLine().trimmed().toLongLong(), qint64(::getpid()));
    lock.close();

    // Another port of this program, reaching the device through a different link.
    PtyPeer other;
    auto second = portFor(other);
    // Replaces the directory portFor() set up, so the second port reaches the first one's device
    // by its slave path instead of its link. The refusal must then rest on the device, not on the
    // name used.
    second->setPortDirectory(std::make_shared<MappedPortDirectory>(
        std::map<quint16, QString>{{TestPortNumber, peer.slavePath()}}));
    QVERIFY_THROWS_EXCEPTION(EAlreadyOpen, second->setOpen(true));

    port->setOpen(false);
    const SeenByOthers afterClose = seenByOthers(peer.slavePath());
    QVERIFY(!afterClose.exclusive);
    QVERIFY(!afterClose.flocked);
    QVERIFY(!lock.exists());
    // The same object that was refused now opens, so neither port kept a hold on the device.
    second->setOpen(true);
    QVERIFY(second->Open());
}

void OpenTest::permissionDeniedNamesTheDevice() {
    if (::geteuid() != 0)
        QSKIP("needs root: the test opens a root-only device as user 65534");
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    const QByteArray device = QFile::encodeName(peer.slavePath());
    QVERIFY(::chown(device.constData(), 0, 0) == 0);
    // Owned by root with mode 0600, the device shuts out user 65534 through the file permissions
    // alone.
    QVERIFY(::chmod(device.constData(), 0600) == 0);

    // The port runs in a separate program (forked, then exec'd: no Qt in a forked child).
    int output[2];
    QVERIFY(::pipe(output) == 0);
    // Built before the fork, like the device name, so the child only passes ready pointers to
    // exec.
    const QByteArray helper = QFile::encodeName(QStringLiteral(SERIAL_OPEN_HELPER));
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Exit code 3 marks a failure here, and 4 a helper that could not be started.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        ::execl(helper.constData(), helper.constData(), device.constData(),
                static_cast<char*>(nullptr));
        ::_exit(4);
    }
    ::close(output[1]);
    QByteArray said;
    char block[512];
    // End of file comes only when every write end is closed: the parent's above and the child's at
    // its exit. Reading before waitpid also keeps a helper with much to say from blocking on a
    // full pipe while the parent waits for it.
    for (ssize_t n; (n = ::read(output[0], block, sizeof block)) > 0;)
        said.append(block, n);
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, said.constData());

    const QString text = QString::fromUtf8(said);
    QVERIFY2(text.startsWith(QLatin1String("EInOutError\n")), said.constData());
    QVERIFY2(text.contains(peer.slavePath()), said.constData());
    QVERIFY2(text.contains(QLatin1String("permission"), Qt::CaseInsensitive), said.constData());
}

// Under the sanitizers this test is built without the dynamic-type (vptr) check: with every
// handle taken, that check cannot open what it needs and reports a fault where there is none.
void OpenTest::tooManyOpenFiles() {
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    auto port = portFor(peer);

    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    // dup returns the lowest free number. If it gives 7, then 0 to 6 are all taken, and a limit of
    // 7 allows no number above 6, so the next open fails.
    const int lowestFree = ::dup(0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    rlimit full = saved;
    full.rlim_cur = rlim_t(lowestFree); // no further handle can be opened
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &full) == 0);
    // Kept for checking after the limit is restored: a failing QCOMPARE returns from the function
    // and would leave the rest of the run without handles. If nothing is thrown it stays empty,
    // and the comparison fails.
    QString message;
    try {
        port->setOpen(true);
    } catch (const EInOutError& e) {
        message = QString::fromStdString(e.message());
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    QCOMPARE(message, QStringLiteral("Too many open files"));
    QVERIFY(!port->Open());
    port->setOpen(true);
    QVERIFY(port->Open());
}

void OpenTest::notASerialDevice_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("says"); // after "COM16 (<path>) "
    const QString notSerial = QStringLiteral("is not a serial device");
    QTest::newRow("fifo") << QStringLiteral("fifo") << notSerial;
    QTest::newRow("regular file") << QStringLiteral("file") << notSerial;
    QTest::newRow("/dev/null") << QStringLiteral("null") << notSerial;
    QTest::newRow("link to /dev/null") << QStringLiteral("link to null") << notSerial;
    QTest::newRow("directory") << QStringLiteral("directory")
                               << QStringLiteral("is a directory, not a serial device");
    QTest::newRow("link loop") << QStringLiteral("loop")
                               << QStringLiteral(
                                      "is a loop of symbolic links, not a serial device");
}

void OpenTest::notASerialDevice() {
    QFETCH(QString, what);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Named like a USB serial adapter, so a refusal has to come from what the path is and not from
    // what it is called.
    QString path = dir.filePath(QStringLiteral("ttyUSB5"));
    const QByteArray name = QFile::encodeName(path);
    if (what == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
    } else if (what == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    } else if (what == QLatin1String("null")) {
        path = QStringLiteral("/dev/null");
    } else if (what == QLatin1String("link to null")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    } else if (what == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(path));
    } else {
        const QString other = dir.filePath(QStringLiteral("other"));
        // QFile::link takes the target first: path points to other, and other points back to path,
        // so resolving either never ends.
        QVERIFY(QFile::link(other, path) && QFile::link(path, other));
    }

    // Built by hand because there is no PtyPeer here for portFor() to take.
    TSerialPort port;
    port.setPortDirectory(
        std::make_shared<MappedPortDirectory>(std::map<quint16, QString>{{TestPortNumber, path}}));
    port.setComNumber(TestPortNumber);
    port.setPromptForPort(false);
    port.setBaud(19200);
    QString message;
    try {
        port.setOpen(true);
    } catch (const EInOutError& e) {
        message = QString::fromStdString(e.message());
        QCOMPARE(e.port(), unsigned(TestPortNumber));
        QCOMPARE(QString::fromStdString(e.device()), path);
    }
    // For the fifo row this expects "COM16 (<dir>/ttyUSB5) is not a serial device". Path and
    // ending go in with one arg call, so a percent sign in the path is not taken for a marker.
    QCOMPARE(message, QStringLiteral("COM%1 (%2) %3").arg(TestPortNumber).arg(path, says));
    QVERIFY(!port.Open());
}

QTEST_GUILESS_MAIN(OpenTest)
#include "tst_serial_open.moc"
