#include "LockFiles.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Qt SerialPort's own list and order; other tools use a subset of it.
const char* const Folders[] = {
    "/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
    "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock",
};

// The number a lock file holds: as text ("%10d\n", or Qt's "pid\napp\nhost\n"), or in the old
// binary form as a native 4-byte integer. 0 when there is none.
qint64 numberIn(const QByteArray& content) {
    const QByteArray firstLine = content.left(content.indexOf('\n')).trimmed();
    bool isText = false;
    const qint64 pid = firstLine.isEmpty() ? 0 : firstLine.toLongLong(&isText);
    if (isText)
        return pid > 0 ? pid : 0;
    if (content.size() == 4) {
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

// Reads a lock file without following a link and without waiting on a fifo.
bool readLockFile(const QByteArray& path, QByteArray* content) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char block[128];
    const ssize_t n = ::read(fd, block, sizeof block);
    ::close(fd);
    if (n < 0)
        return false;
    *content = QByteArray(block, int(n));
    return true;
}

bool everybodyMayWrite(const char* folder) {
    struct stat info {};
    return ::stat(folder, &info) == 0 && (info.st_mode & S_IWOTH) != 0;
}

LockFiles::Found judgeOne(const QString& path, const struct stat& node, bool openFolder,
                          const ProcessTable::Openers& openers) {
    using Verdict = LockFiles::Found::Verdict;
    LockFiles::Found found{path, Verdict::Ignored, 0};
    QByteArray content;
    if (S_ISREG(node.st_mode) && readLockFile(QFile::encodeName(path), &content))
        found.pid = numberIn(content);
    if (found.pid == 0) {
        const bool young = std::time(nullptr) - node.st_mtime < LockFiles::GraceSeconds;
        found.verdict = young ? Verdict::Pending : Verdict::Stale;
        return found;
    }
    if (!ProcessTable::alive(found.pid)) {
        found.verdict = Verdict::Stale;
        return found;
    }
    if (found.pid == ::getpid()) {
        // Ours: it holds only while another port of this program has the device open.
        found.verdict = openers.contains(found.pid) ? Verdict::Hold : Verdict::Stale;
        return found;
    }
    if (openFolder && node.st_uid != 0 && !ProcessTable::userIds(found.pid).contains(node.st_uid)) {
        found.verdict = Verdict::Ignored; // planted by someone the process does not run as
        return found;
    }
    const bool holding = openers.contains(found.pid) || openers.unseen.contains(found.pid);
    found.verdict = holding ? Verdict::Hold : Verdict::Ignored;
    return found;
}

} // namespace

QStringList LockFiles::folders() {
    QStringList list;
    for (const char* folder : Folders)
        list.append(QLatin1String(folder));
    return list;
}

QStringList LockFiles::names(const QString& devicePath) {
    QStringList list{QFileInfo(devicePath).fileName()};
    const QString devPrefix = QStringLiteral("/dev/");
    if (devicePath.startsWith(devPrefix)) {
        QString below = devicePath.mid(devPrefix.size());
        below.replace(QLatin1Char('/'), QLatin1Char('_'));
        if (!list.contains(below))
            list.append(below);
    }
    return list;
}

QList<LockFiles::Found> LockFiles::judge(const QStringList& devicePaths,
                                         const ProcessTable::Openers& openers) {
    QStringList lockNames;
    for (const QString& device : devicePaths) {
        for (const QString& name : names(device)) {
            if (!lockNames.contains(name))
                lockNames.append(name);
        }
    }
    QList<Found> found;
    QList<QPair<dev_t, ino_t>> seen; // several folders are links to one another
    for (const char* folder : Folders) {
        struct stat folderInfo {};
        if (::stat(folder, &folderInfo) != 0)
            continue;
        const QPair<dev_t, ino_t> id{folderInfo.st_dev, folderInfo.st_ino};
        if (seen.contains(id))
            continue;
        seen.append(id);
        const bool openFolder = everybodyMayWrite(folder);
        for (const QString& name : lockNames) {
            const QString path = QLatin1String(folder) + QLatin1String("/LCK..") + name;
            struct stat node {};
            if (::lstat(QFile::encodeName(path).constData(), &node) != 0)
                continue;
            found.append(judgeOne(path, node, openFolder, openers));
        }
    }
    return found;
}

bool LockFiles::removeStale(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    if (::lstat(name.constData(), &before) != 0)
        return errno == ENOENT;
    // A Qt program keeps its lock file flock()ed while it holds it; so does anyone who is
    // removing it at this moment.
    const int fd = S_ISREG(before.st_mode)
                       ? ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                       : -1;
    if (fd >= 0) {
        struct stat opened {};
        const bool same = ::fstat(fd, &opened) == 0 && opened.st_ino == before.st_ino &&
                          opened.st_dev == before.st_dev;
        if (!same || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
    }
    const bool removed = ::unlink(name.constData()) == 0;
    if (fd >= 0)
        ::close(fd);
    return removed;
}

QString LockFiles::qtLockPath(const QString& systemLocation) {
    // As Qt SerialPort chooses: the first folder that can be read and either holds the file
    // already or can be written.
    QString name =
        systemLocation.startsWith(QLatin1String("/dev/")) ? systemLocation.mid(5) : systemLocation;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char* folder : Folders) {
        const QString path = QLatin1String(folder) + QLatin1String("/LCK..") + name;
        const QFileInfo info{QLatin1String(folder)};
        if (info.isReadable() && (QFile::exists(path) || info.isWritable()))
            return path;
    }
    return {};
}
