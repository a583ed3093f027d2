/*
 * Finds the processes that hold a device from two sources: the lock files named after it and the
 * open file handles listed under /proc. Both go through one `add`, which drops this process, dead
 * processes and repeats, so a process found both ways is listed once, as a lock file holder.
 */
#include "PortHolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const char* const LockDirectories[] = {"/run/lock", "/var/lock"};

QString commandOf(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

bool alive(qint64 pid) {
    return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// Lock file names serial tools use: the node's name, and its path below /dev with '/' as '_'.
QStringList lockNames(const QString& path, const QString& device) {
    QStringList names;
    for (const QString& p : {path, device}) {
        names << QStringLiteral("LCK..") + QFileInfo(p).fileName();
        // /dev/pts/7 gives both LCK..7 and LCK..pts_7, since tools differ in which of the two they
        // write.
        if (p.startsWith(QLatin1String("/dev/")))
            names << QStringLiteral("LCK..") + p.mid(5).replace('/', '_');
    }
    names.removeDuplicates();
    return names;
}

} // namespace

QString PortHolder::text() const {
    return command.isEmpty() ? QStringLiteral("process %1").arg(pid)
                             : QStringLiteral("process %1 (%2)").arg(pid).arg(command);
}

QList<PortHolder> PortHolder::of(const QString& path) {
    const QString device = QFileInfo(path).canonicalFilePath();
    const qint64 self = QCoreApplication::applicationPid();
    QList<PortHolder> holders;
    auto add = [&](qint64 pid, bool lockFile) {
        // A lock file can outlive its process, and one whose text is no number reads as 0; `alive`
        // turns both away.
        if (pid == self || !alive(pid))
            return;
        for (const PortHolder& known : holders)
            if (known.pid == pid)
                return;
        holders.append({pid, commandOf(pid), lockFile});
    };

    for (const char* directory : LockDirectories) {
        for (const QString& name : lockNames(path, device)) {
            QFile lock(QDir(QLatin1String(directory)).filePath(name));
            if (lock.open(QIODevice::ReadOnly))
                add(QString::fromLatin1(lock.readAll()).trimmed().toLongLong(), true);
        }
    }
    // The canonical path is empty when the path leads to nothing, and then no open handle could be
    // compared with it.
    if (device.isEmpty())
        return holders;

    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& process : processes) {
        bool isPid = false;
        const qint64 pid = process.toLongLong(&isPid);
        if (!isPid || pid == self)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(process));
        // The handles of another user's process are normally unreadable without privileges; the
        // list is then empty and only a lock file can name that process.
        const QStringList handles =
            fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& handle : handles) {
            if (QFile::symLinkTarget(fds.filePath(handle)) == device) {
                add(pid, false);
                // One matching handle is enough, however often the process has the device open.
                break;
            }
        }
    }
    return holders;
}
