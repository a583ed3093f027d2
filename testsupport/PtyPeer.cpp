#include "PtyPeer.h"

#include "DeviceClaim.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Whether a lock file by the name tools give /dev/pts/N ("LCK..pts_N") is in any lock folder.
bool lockFileNamedAfter(const char* slavePath) {
    QString name = QString::fromLocal8Bit(slavePath).mid(5); // below /dev/
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const QString& folder : DeviceClaim::lockFolders()) {
        struct stat node {};
        if (::lstat(QFile::encodeName(folder + QStringLiteral("/LCK..") + name).constData(),
                    &node) == 0)
            return true;
    }
    return false;
}

} // namespace

PtyPeer::PtyPeer(const QString& linkName) {
    // Pseudo-terminal numbers are shared by every process on the machine, and the kernel hands
    // a number out again as soon as its last user has closed it. A port closes its device
    // before it removes its lock file, so the lock file of the program that had this number
    // just now may still be there, and may vanish at any moment: tests that plant, honour or
    // look for the lock file of their device would meet a stranger's. Such a number is put
    // aside (held, so that it is not handed out again at once) and another is taken.
    std::vector<int> setAside;
    int slave = -1;
    char name[128] = {};
    for (int tries = 0;; ++tries) {
        if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0) {
            m_master = -1;
            break;
        }
        // The port under test opens the slave itself; the test keeps no handle on it, as with
        // a real device that nobody else holds.
        ::close(slave);
        if (tries == MaxNumbersSetAside || !lockFileNamedAfter(name))
            break;
        setAside.push_back(m_master);
        m_master = -1;
    }
    for (const int fd : setAside)
        ::close(fd);
    if (m_master < 0)
        return;
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = QString::fromLocal8Bit(name);
    m_linkPath = m_dir.filePath(linkName);
    relinkTo(m_slavePath);
}

PtyPeer::~PtyPeer() {
    closeMaster();
}

bool PtyPeer::relinkTo(const QString& slavePath) {
    QFile::remove(m_linkPath);
    return QFile::link(slavePath, m_linkPath);
}

termios PtyPeer::lineSettings() const {
    termios settings{};
    ::tcgetattr(m_master, &settings);
    return settings;
}

bool PtyPeer::setLineSettings(const termios& settings) {
    return ::tcsetattr(m_master, TCSANOW, &settings) == 0;
}

bool PtyPeer::makeRaw() {
    termios settings = lineSettings();
    ::cfmakeraw(&settings);
    return setLineSettings(settings);
}

void PtyPeer::setBlocking(bool blocking) {
    const int flags = ::fcntl(m_master, F_GETFL);
    ::fcntl(m_master, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

QByteArray PtyPeer::read(int count, int timeoutMs) {
    QByteArray got;
    const QDeadlineTimer deadline(timeoutMs);
    char block[65536];
    while (got.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        pollfd wait{m_master, POLLIN, 0};
        if (::poll(&wait, 1, 2) <= 0)
            continue;
        const ssize_t n =
            ::read(m_master, block, std::min<qsizetype>(sizeof block, count - got.size()));
        if (n > 0)
            got.append(block, n);
    }
    return got;
}

QByteArray PtyPeer::readWithoutEvents(int count, int timeoutMs) {
    QByteArray got;
    const QDeadlineTimer deadline(timeoutMs);
    char block[65536];
    while (got.size() < count && !deadline.hasExpired()) {
        pollfd wait{m_master, POLLIN, 0};
        if (::poll(&wait, 1, int(deadline.remainingTime())) <= 0)
            break;
        const ssize_t n =
            ::read(m_master, block, std::min<qsizetype>(sizeof block, count - got.size()));
        if (n > 0)
            got.append(block, n);
        else if (n < 0 && errno != EAGAIN)
            break;
    }
    return got;
}

bool PtyPeer::write(const QByteArray& bytes, int timeoutMs) {
    qsizetype done = 0;
    const QDeadlineTimer deadline(timeoutMs);
    while (done < bytes.size() && !deadline.hasExpired()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        pollfd wait{m_master, POLLOUT, 0};
        ::poll(&wait, 1, 2);
    }
    return done == bytes.size();
}

void PtyPeer::closeMaster() {
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}
