// Ending on the host's request (log-out, Ctrl+C in the terminal, kill): the real program, run
// headless as a child with a robot plugin as its operator, closes its port, releases every hold
// on it and exits with status 0, also while a box or the port prompt is up.
//
// The child gets a /dev of its own (a private mount namespace, the host's /dev untouched) in
// which its port table finds the test's pseudo-terminal as a USB adapter.
#include "FarEndReader.h"
#include "PtyPeer.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef TIOCGEXCL
#define TIOCGEXCL _IOR('T', 0x40, int)
#endif

namespace {

// The child could not get a /dev of its own (a host without user namespaces for this user).
constexpr int NoPrivateDev = 111;

bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// Everything the child needs, prepared before the fork: the child only makes system calls.
struct Launch {
    std::string hostDev;               // where the host's /dev stays reachable
    std::vector<std::string> devLinks; // /dev/NAME -> hostDev/NAME
    std::string adapterLink;           // /dev/ttyUSBk
    std::string adapterTarget;         // the pseudo-terminal's slave
    std::string program;
    std::vector<std::string> environment;
};

[[noreturn]] void runChild(const Launch& launch, int stderrWrite) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (uid != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map",
                       std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map",
                       std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            ::_exit(NoPrivateDev);
    } else if (::unshare(CLONE_NEWNS) != 0) {
        ::_exit(NoPrivateDev);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("/dev", launch.hostDev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0)
        ::_exit(NoPrivateDev);
    for (const std::string& name : launch.devLinks)
        if (::symlink((launch.hostDev + "/" + name).c_str(), ("/dev/" + name).c_str()) != 0)
            ::_exit(NoPrivateDev);
    if (::symlink(launch.adapterTarget.c_str(), launch.adapterLink.c_str()) != 0)
        ::_exit(NoPrivateDev);

    ::dup2(stderrWrite, STDERR_FILENO);
    std::vector<char*> env;
    for (const std::string& entry : launch.environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(launch.program.c_str()), nullptr};
    ::execve(argv[0], argv, env.data());
    ::_exit(127);
}

// The program as a child, with what it writes to standard error.
class Program {
public:
    Program(const Launch& launch) {
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
            runChild(launch, err[1]);
        ::close(err[1]);
        m_err = err[0];
        ::fcntl(m_err, F_SETFL, O_NONBLOCK);
    }
    ~Program() {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_err >= 0)
            ::close(m_err);
    }

    pid_t pid() const { return m_pid; }
    const QByteArray& errors() { return readErrors(); }

    // Waits for `text` on standard error, or for the child to end.
    bool waitForError(const QByteArray& text, int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (readErrors().contains(text))
                return true;
            if (exited())
                return false;
            QTest::qWait(10);
        }
        return false;
    }

    // The exit status, or -1 when it did not exit by itself within `timeoutMs`.
    int waitForExit(int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        while (!exited() && !deadline.hasExpired())
            QTest::qWait(10);
        readErrors();
        return m_exited && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

private:
    bool exited() {
        if (!m_exited && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_exited = true;
        return m_exited;
    }
    const QByteArray& readErrors() {
        char block[4096];
        ssize_t n;
        while ((n = ::read(m_err, block, sizeof block)) > 0)
            m_errors.append(block, n);
        return m_errors;
    }

    pid_t m_pid = -1;
    int m_err = -1;
    bool m_exited = false;
    int m_status = 0;
    QByteArray m_errors;
};

// Lock files anywhere serial tools put them, each with its file number (so that a file made
// again under an old name counts as new).
QStringList lockFiles() {
    QStringList found;
    for (const char* folder : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"}) {
        const QDir dir(QString::fromLatin1(folder));
        for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("LCK..*")}, QDir::Files)) {
            struct stat node {};
            if (::lstat(QFile::encodeName(file.filePath()).constData(), &node) == 0)
                found << file.filePath() + QLatin1Char(' ') + QString::number(node.st_ino);
        }
    }
    return found;
}

// The lock files that name process `pid`, leaving out those that were there before it started:
// a program killed earlier may have left one naming a number that the kernel has given again.
QStringList lockFilesOf(pid_t pid, const QStringList& before) {
    QStringList found;
    for (const QString& entry : lockFiles()) {
        if (before.contains(entry))
            continue;
        const QString path = entry.section(QLatin1Char(' '), 0, -2);
        QFile lock(path);
        if (lock.open(QIODevice::ReadOnly) &&
            lock.readLine().trimmed() == QByteArray::number(qint64(pid)))
            found << path;
    }
    return found;
}

} // namespace

class TerminationTest : public QObject {
    Q_OBJECT
private slots:
    void endsAsTheCloseButtonDoes_data();
    void endsAsTheCloseButtonDoes();
};

void TerminationTest::endsAsTheCloseButtonDoes_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("grace"); // an empty lock file of this user's: the open waits 5 s

    QTest::newRow("kill (SIGTERM), port open") << int(SIGTERM) << "open" << true << false;
    QTest::newRow("Ctrl+C (SIGINT), port open") << int(SIGINT) << "open" << true << false;
    QTest::newRow("log-out (SIGHUP), port open") << int(SIGHUP) << "open" << true << false;
    QTest::newRow("kill, error box up over the open port")
        << int(SIGTERM) << "open,rate=-5" << true << false;
    QTest::newRow("kill, port prompt up") << int(SIGTERM) << "prompt" << false << false;
    QTest::newRow("kill while the open waits out a lock file's grace")
        << int(SIGTERM) << "open" << false << true;
}

void TerminationTest::endsAsTheCloseButtonDoes() {
    QFETCH(int, signalNumber);
    QFETCH(QString, steps);
    QFETCH(bool, opens);
    QFETCH(bool, grace);

    PtyPeer peer;
    QVERIFY(peer.isOpen());

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());

    // A USB adapter number of this run's own, so that parallel runs do not meet.
    const int adapter = int(::getpid() % 20);
    const QString port = QStringLiteral("COM%1").arg(11 + adapter);

    Launch launch;
    launch.hostDev = QFile::encodeName(scratch.filePath(QStringLiteral("hostdev"))).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(launch.hostDev)));
    const QDir hostDev(QStringLiteral("/dev"));
    for (const QString& name :
         hostDev.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // No terminals of the host: the prompt is to list the test's adapter only.
        if (name.startsWith(QLatin1String("tty")) && name != QLatin1String("tty"))
            continue;
        launch.devLinks.push_back(QFile::encodeName(name).toStdString());
    }
    launch.adapterLink = "/dev/ttyUSB" + std::to_string(adapter);
    launch.adapterTarget = QFile::encodeName(peer.slavePath()).toStdString();
    launch.program = ZELTOR_CTRL_BINARY;
    for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList())
        launch.environment.push_back(entry.toStdString());
    launch.environment.push_back("QT_QPA_PLATFORM=offscreen");
    launch.environment.push_back("QT_PLUGIN_PATH=" ROBOT_PLUGIN_PATH);
    launch.environment.push_back("QT_QPA_GENERIC_PLUGINS=zeltorrobot");
    launch.environment.push_back(
        "ZELTOR_ROBOT=" +
        steps.replace(QStringLiteral("open"), QStringLiteral("open=") + port).toStdString());

    // The child reaches the device as <hostDev>/pts/N: its lock file's name, unique to this run.
    QString childDevice = QString::fromStdString(launch.hostDev) + peer.slavePath().mid(4);
    const QString planted =
        QStringLiteral("/var/lock/LCK..") + childDevice.replace(QLatin1Char('/'), QLatin1Char('_'));
    const auto removePlanted = qScopeGuard([&] {
        if (grace)
            QFile::remove(planted);
    });
    if (grace) {
        QFile file(planted);
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::NewOnly), qPrintable(planted));
    }
    const qint32 rateBefore = FarEndReader::lineRate(peer.master());
    const QStringList lockFilesBefore = lockFiles();
    Program program(launch);
    QVERIFY(program.pid() > 0);
    const bool ready = program.waitForError("robot: all done", 20000);
    if (!ready && program.waitForExit(0) == NoPrivateDev)
        QSKIP("the host gives this user no private /dev for the child");
    QVERIFY2(ready, program.errors().constData());
    if (opens) {
        QTRY_COMPARE_WITH_TIMEOUT(FarEndReader::lineRate(peer.master()), 9600, 10000);
        QVERIFY2(!lockFilesOf(program.pid(), lockFilesBefore).isEmpty(),
                 "no lock file while the port is open");
    } else {
        QCOMPARE(FarEndReader::lineRate(peer.master()), rateBefore);
    }

    if (grace) // still waiting: the file is there, left alone
        QVERIFY(QFileInfo::exists(planted));
    const pid_t pid = program.pid();
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QCOMPARE(::kill(pid, signalNumber), 0);
    QCOMPARE(program.waitForExit(10000), 0);
    // Not when the grace (5 s from the open's first sight of the file) would have ended.
    if (grace)
        QVERIFY2(sinceSignal.elapsed() < 2500, qPrintable(QString::number(sinceSignal.elapsed())));
    const QStringList left = lockFilesOf(pid, lockFilesBefore);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));

    // Nobody holds the device now: a plain exclusive open finds it free.
    const int fd = ::open(QFile::encodeName(peer.slavePath()).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    int exclusive = -1;
    QCOMPARE(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 0);
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    QCOMPARE(::ioctl(fd, TIOCEXCL), 0);
    ::close(fd);
}

QTEST_GUILESS_MAIN(TerminationTest)
#include "tst_termination.moc"
