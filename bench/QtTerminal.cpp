/*
 * Runs CuteCom as a child process and drives it from outside, through xdotool clicks and /proc.
 * start() writes a session file into a temporary home, forks the program there, finds its window
 * and clicks until the device appears among the child's open descriptors. The child's pid ties the
 * rest together: the window search, portOpen() and cpuSeconds() all look it up. stop() undoes
 * start(), also after one that failed halfway, so a second start() needs a stop() first.
 */
#include "QtTerminal.h"

#include "BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

// Its Open button, from the top left of its window, in the stored layout of version 0.51.
constexpr int OpenButtonX = 50;
constexpr int OpenButtonY = 43;

QString xdotool() {
    return QStandardPaths::findExecutable(QStringLiteral("xdotool"));
}

// Runs xdotool with `arguments`; its standard output.
QByteArray runXdotool(const std::vector<QByteArray>& arguments) {
    const Started run = startProgram(QFile::encodeName(xdotool()), arguments, {true, true, {}});
    QByteArray out;
    char buffer[512];
    // Read to the end before waiting for the child: one blocked on a full pipe would never exit. A
    // failed run is seen by the callers only as empty or short output.
    for (ssize_t n; (n = ::read(run.output, buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    ::close(run.output);
    waitChild(run.pid, false);
    return out;
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// Checks the needs in turn and reports the first one unmet; `*missing` is left alone on success.
QString QtTerminal::program(QString* missing) {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("cutecom"));
    if (found.isEmpty())
        *missing = QStringLiteral("cutecom is not installed (Debian's package cutecom)");
    else if (qEnvironmentVariableIsEmpty("DISPLAY"))
        *missing = QStringLiteral("no X display (run under Xvfb with DISPLAY set)");
    else if (xdotool().isEmpty())
        *missing = QStringLiteral("xdotool is not installed");
    else
        return found;
    return {};
}

bool QtTerminal::start(const QString& device, QString* failure) {
    QString missing;
    const QString binary = program(&missing);
    if (binary.isEmpty()) {
        *failure = missing;
        return false;
    }
    QByteArray home = QFile::encodeName(QDir::tempPath()) + "/bench-cutecom-XXXXXX";
    if (!::mkdtemp(home.data())) {
        *failure = QStringLiteral("no private folder for its settings");
        return false;
    }
    // Set only once the folder exists, so stop() has nothing to remove after a failed mkdtemp,
    // which fills in the X's of `home` in place.
    m_home = QFile::decodeName(home);
    m_device = device;
    // One session on the device: read-only (its read-write open asks a pseudo-terminal for the
    // modem lines, fails and closes again), no reconnecting, no log file.
    QDir().mkpath(m_home + QStringLiteral("/.config/CuteCom"));
    QFile settings(m_home + QStringLiteral("/.config/CuteCom/CuteCom5.conf"));
    if (!settings.open(QIODevice::WriteOnly)) {
        *failure = QStringLiteral("its settings could not be written");
        return false;
    }
    settings.write("[CuteCom]\nsession=bench\n\n[sessions]\n1\\BaudRate=115200\n1\\DataBits=8\n"
                   "1\\Device=" +
                   QFile::encodeName(device) +
                   "\n1\\FlowControl=0\n1\\OpenMode=1\n1\\Parity=0\n1\\StopBits=1\n"
                   "1\\autoReconnect=false\n1\\name=bench\n1\\showCtrlCharacters=false\n"
                   "1\\showTimestamp=false\nsize=1\n");
    // Closing flushes the buffered text, so the child finds the whole file when it starts.
    settings.close();

    std::fflush(stdout);
    std::fflush(stderr);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::setenv("HOME", home.constData(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").constData(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        const int sink = ::open("/dev/null", O_WRONLY);
        ::dup2(sink, STDOUT_FILENO);
        ::dup2(sink, STDERR_FILENO);
        // If the exec fails, the child exits with 127 and the parent notices only when the window
        // search runs out.
        const QByteArray path = QFile::encodeName(binary);
        ::execl(path.constData(), path.constData(), "-s", "bench", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Its window, then a click on Open until the port is open (a click that comes before the
    // window takes input is lost).
    QByteArray window;
    for (int i = 0; i < 100 && window.isEmpty(); ++i) {
        window = runXdotool({"search", "--onlyvisible", "--pid", QByteArray::number(m_pid)})
                     .split('\n')
                     .value(0);
        if (window.isEmpty())
            sleepMs(100);
    }
    if (window.isEmpty()) {
        *failure = QStringLiteral("its window did not show within 10 s");
        return false;
    }
    for (const QByteArray& line :
         runXdotool({"getwindowgeometry", "--shell", window}).split('\n')) {
        if (line.startsWith("X="))
            m_x = line.mid(2).toInt();
        else if (line.startsWith("Y="))
            m_y = line.mid(2).toInt();
    }
    // The button toggles, so a click too many would close the port again: each click gets 20 looks
    // 50 ms apart, about a second, before the next.
    for (int click = 0; click < 5; ++click) {
        sleepMs(300);
        clickOpenClose();
        for (int i = 0; i < 20; ++i) {
            if (portOpen())
                return true;
            sleepMs(50);
        }
    }
    *failure = QStringLiteral("its port did not open");
    return false;
}

// With the window at 200,100 the click lands at 250,143. The position was read once in start(), so
// the window must not move afterwards.
void QtTerminal::clickOpenClose() {
    runXdotool({"mousemove", QByteArray::number(m_x + OpenButtonX),
                QByteArray::number(m_y + OpenButtonY), "click", "1"});
}

// Compares link targets as text, so m_device must be the path the kernel reports, such as
// /dev/pts/5, not a symbolic link to it. QDir::System keeps links to device files in the listing.
bool QtTerminal::portOpen() const {
    const QString folder = QStringLiteral("/proc/%1/fd").arg(m_pid);
    for (const QString& entry :
         QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        if (QFileInfo(folder + QLatin1Char('/') + entry).symLinkTarget() == m_device)
            return true;
    return false;
}

double QtTerminal::cpuSeconds() const {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
    if (m_pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    // The last parenthesis counts, because the command's name may itself hold spaces or
    // parentheses.
    const QByteArray text = stat.readAll();
    // After the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    // Index 0 is field 3, so 14 and 15 are at 11 and 12. At 100 ticks a second, 250 + 50 ticks
    // give 3.0 s.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

void QtTerminal::stop() {
    if (m_pid > 0) {
        // Its button closes the port, and so removes the port's lock file; a signal would not.
        if (portOpen()) {
            clickOpenClose();
            for (int i = 0; i < 40 && portOpen(); ++i)
                sleepMs(50);
        }
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // Makes a second call, such as the destructor's, harmless: kill() with -1 would signal
        // every process it may reach.
        m_pid = -1;
    }
    if (!m_home.isEmpty()) {
        // Only after the child has been reaped, so that it cannot write settings into the folder
        // while it is removed.
        QDir(m_home).removeRecursively();
        m_home.clear();
    }
}

} // namespace bench
