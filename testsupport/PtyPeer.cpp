#include "PtyPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

PtyPeer::PtyPeer(const QString& linkName) {
    int slave = -1;
    char name[128] = {};
    if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0) {
        m_master = -1;
        return;
    }
    // The port under test opens the slave itself; the test keeps no handle on it, as with a
    // real device that nobody else holds.
    ::close(slave);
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
