#include "LockFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include "OpenRight.h"
#include "PrivateLink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

// Where tools look for them. /run/lock first: where /var/lock is a link, that is the folder
// behind it, and a lock folder reached through a link counts as none.
const char* const Folders[] = {
    "/run/lock",       "/var/lock", "/etc/locks", "/var/spool/locks",
    "/var/spool/uucp", "/tmp",      "/var/tmp",   "/var/lock/lockdev",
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

// What a writer may leave while it is still at work: nothing yet, or blanks and digits of a
// number without the line's end.
bool beingWritten(const QByteArray& content) {
    if (content.contains('\n'))
        return false;
    for (const char c : content) {
        if (c != ' ' && (c < '0' || c > '9'))
            return false;
    }
    return true;
}

// When this program first saw a file that held no number at each lock name: the grace runs on
// its own clock, once per file from its first sight, whatever the file's dates say and however
// often they change (a file touched every two seconds would otherwise never grow old). Another
// file at the name (another inode) is a new one; a name is forgotten once a look finds no such
// file there or the file is removed, so that a later writer gets a grace of its own.
class FirstSight {
public:
    // Time since this program first saw the file `node` at `name` in the folder (`folderDev`,
    // `folderIno`); 0 at the first sight.
    std::chrono::nanoseconds since(dev_t folderDev, ino_t folderIno, const QByteArray& name,
                                   const struct stat& node) {
        const auto now = std::chrono::steady_clock::now();
        QMutexLocker locker(&m_mutex);
        Sight& sight = m_seen[Key{quint64(folderDev), quint64(folderIno), name}];
        if (sight.dev != node.st_dev || sight.ino != node.st_ino || sight.at == Clock::time_point())
            sight = Sight{node.st_dev, node.st_ino, now};
        return now - sight.at;
    }
    void forget(dev_t folderDev, ino_t folderIno, const QByteArray& name) {
        QMutexLocker locker(&m_mutex);
        m_seen.erase(Key{quint64(folderDev), quint64(folderIno), name});
    }

private:
    using Clock = std::chrono::steady_clock;
    using Key = std::tuple<quint64, quint64, QByteArray>;
    struct Sight {
        dev_t dev = 0;
        ino_t ino = 0;
        Clock::time_point at;
    };
    QMutex m_mutex;
    std::map<Key, Sight> m_seen;
};

FirstSight& firstSight() {
    static FirstSight sight;
    return sight;
}

// Reads a lock file through its folder, without following a link and without waiting on a
// fifo; only the file judged (`node`).
bool readLockFile(const LockFolder& folder, const QByteArray& name, const struct stat& node,
                  QByteArray* content) {
    const int fd =
        ::openat(folder.handle(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened {};
    char block[128];
    const ssize_t n =
        ::fstat(fd, &opened) == 0 && opened.st_ino == node.st_ino && opened.st_dev == node.st_dev
            ? ::read(fd, block, sizeof block)
            : -1;
    ::close(fd);
    if (n < 0)
        return false;
    *content = QByteArray(block, int(n));
    return true;
}

LockFiles::Found::Verdict judgeOne(const LockFolder& folder, const QByteArray& name,
                                   const struct stat& node, const LockFiles::Device& device,
                                   const LockFiles::Opener& opener, bool claimed, qint64* pid) {
    using Verdict = LockFiles::Found::Verdict;
    QByteArray content;
    const bool readable = S_ISREG(node.st_mode) && readLockFile(folder, name, node, &content);
    *pid = readable ? numberIn(content) : 0;
    if (*pid == 0) {
        // A link, a fifo or text that is no number is nobody's work in progress.
        const bool writerMayBeAtIt =
            readable && beingWritten(content) && (node.st_uid == 0 || node.st_uid == ::geteuid());
        if (!writerMayBeAtIt)
            return Verdict::Stale;
        const auto grace = std::chrono::seconds(LockFiles::GraceSeconds);
        return firstSight().since(folder.dev(), folder.ino(), name, node) < grace ? Verdict::Pending
                                                                                  : Verdict::Stale;
    }
    if (!ProcessTable::alive(*pid))
        return Verdict::Stale;
    if (*pid == ::getpid()) {
        // Ours: it holds only while another port of this program has the device open; that
        // port's flock would have kept a claim out.
        if (claimed)
            return Verdict::Stale;
        return opener(*pid) == ProcessTable::Opening::Opens ? Verdict::Hold : Verdict::Stale;
    }
    if (folder.everybodyMayWrite() && node.st_uid != 0 &&
        !ProcessTable::userIds(*pid).contains(node.st_uid))
        return Verdict::Ignored; // planted by someone the process does not run as
    if (!OpenRight::mayOpen(node.st_uid, device.node, device.path.constData(), *pid))
        return Verdict::Ignored; // its owner could not have opened the device: no holder wrote it
    return opener(*pid) == ProcessTable::Opening::DoesNot ? Verdict::Ignored : Verdict::Hold;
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
    const QString below = QString::fromLatin1(ownName(devicePath).mid(5));
    if (!list.contains(below))
        list.append(below);
    return list;
}

QByteArray LockFiles::ownName(const QString& devicePath) {
    const QString devPrefix = QStringLiteral("/dev/");
    QString below =
        devicePath.startsWith(devPrefix) ? devicePath.mid(devPrefix.size()) : devicePath;
    below.replace(QLatin1Char('/'), QLatin1Char('_'));
    return "LCK.." + QFile::encodeName(below);
}

QList<LockFiles::Found> LockFiles::judge(const QList<std::shared_ptr<const LockFolder>>& folders,
                                         const QStringList& devicePaths, const Device& device,
                                         const Opener& opener, bool claimed) {
    QStringList lockNames;
    for (const QString& device : devicePaths) {
        for (const QString& name : names(device)) {
            if (!lockNames.contains(name))
                lockNames.append(name);
        }
    }
    QList<Found> found;
    for (const auto& folder : folders) {
        for (const QString& lockName : lockNames) {
            const QByteArray name = "LCK.." + QFile::encodeName(lockName);
            struct stat node {};
            if (::fstatat(folder->handle(), name.constData(), &node, AT_SYMLINK_NOFOLLOW) != 0) {
                firstSight().forget(folder->dev(), folder->ino(), name);
                continue;
            }
            Found one{folder, name, node.st_dev, node.st_ino, Found::Verdict::Ignored, 0};
            one.verdict = judgeOne(*folder, name, node, device, opener, claimed, &one.pid);
            if (one.pid != 0)
                firstSight().forget(folder->dev(), folder->ino(), name);
            found.append(one);
        }
    }
    return found;
}

namespace {

// Each name in the lock folder, listed through the folder's own handle, never by its path.
template <typename Take> void forEachName(const LockFolder& folder, Take take) {
    const int listing = ::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(entries))
        take(QByteArray(entry->d_name));
    ::closedir(entries);
}

} // namespace

QList<LockFiles::Found>
LockFiles::leftByEndedPorts(const std::shared_ptr<const LockFolder>& folder) {
    QList<Found> found;
    const QByteArray prefix = "LCK.." + PrivateLink::lockNamePrefix();
    forEachName(*folder, [&](const QByteArray& name) {
        if (!name.startsWith(prefix))
            return;
        struct stat node {};
        QByteArray content;
        if (::fstatat(folder->handle(), name.constData(), &node, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(node.st_mode) || !readLockFile(*folder, name, node, &content))
            return;
        const qint64 pid = numberIn(content);
        if (pid > 0 && !ProcessTable::alive(pid))
            found.append(Found{folder, name, node.st_dev, node.st_ino, Found::Verdict::Stale, pid});
    });
    return found;
}

namespace {

// Digits, and nothing else: a process number or a draft's random part.
bool allOf(const QByteArray& text, bool (*isOne)(char)) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isOne);
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f');
}

} // namespace

QList<LockFiles::Found>
LockFiles::draftsLeftBehind(const std::shared_ptr<const LockFolder>& folder) {
    QList<Found> found;
    forEachName(*folder, [&](const QByteArray& name) {
        const QList<QByteArray> parts = name.split('.');
        if (parts.size() != 3 || parts[0] != "LTMP" || !allOf(parts[1], isDigit) ||
            !allOf(parts[2], isHexDigit))
            return;
        struct stat node {};
        if (::fstatat(folder->handle(), name.constData(), &node, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(node.st_mode) || node.st_uid != ::geteuid())
            return;
        bool ok = false;
        const qint64 pid = parts[1].toLongLong(&ok);
        if (ok && pid > 0 && pid != ::getpid() && !ProcessTable::alive(pid))
            found.append(Found{folder, name, node.st_dev, node.st_ino, Found::Verdict::Stale, pid});
    });
    return found;
}

bool LockFiles::removeStale(const Found& found) {
    const int folder = found.folder->handle();
    const char* name = found.name.constData();
    struct stat before {};
    if (::fstatat(folder, name, &before, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (before.st_dev != found.dev || before.st_ino != found.ino)
        return false; // another file stands there now: judged by nobody yet
    // A Qt program keeps its lock file flock()ed while it holds it; so does anyone who is
    // removing or making it at this moment.
    const int fd = S_ISREG(before.st_mode)
                       ? ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                       : -1;
    if (fd >= 0) {
        struct stat opened {};
        const bool same = ::fstat(fd, &opened) == 0 && opened.st_ino == before.st_ino &&
                          opened.st_dev == before.st_dev;
        if (!same || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
    } else if (S_ISREG(before.st_mode)) {
        return false;
    }
    const bool removed = ::unlinkat(folder, name, 0) == 0;
    if (removed)
        firstSight().forget(found.folder->dev(), found.folder->ino(), found.name);
    if (fd >= 0)
        ::close(fd);
    return removed;
}
