/*
 * Walks an absolute path from the root down to a directory handle and keeps that handle open for
 * the object's lifetime. openAll() builds on open() and drops repeats by the device and inode
 * numbers taken there. writable() asks the handle, not the path.
 */
#include "LockFolder.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LockFolder::LockFolder(QString path, int fd, dev_t dev, ino_t ino, bool everybodyMayWrite)
    : m_path(std::move(path))
    , m_fd(fd)
    , m_dev(dev)
    , m_ino(ino)
    , m_everybodyMayWrite(everybodyMayWrite) {}

LockFolder::~LockFolder() {
    ::close(m_fd);
}

std::shared_ptr<const LockFolder> LockFolder::open(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (!name.startsWith('/'))
        return nullptr;
    // One component at a time, none of them followed if it is a link.
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& part : name.split('/')) {
        if (fd < 0)
            return nullptr;
        // A leading slash makes the first part empty: "/run/lock" splits into "", "run" and
        // "lock".
        if (part.isEmpty() || part == ".")
            continue;
        // ".." gives -1 like a failed open; the next round or the check after the loop then
        // returns null.
        const int next = part == ".." ? -1
                                      : ::openat(fd, part.constData(),
                                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const LockFolder>(
        new LockFolder(path, fd, info.st_dev, info.st_ino, (info.st_mode & S_IWOTH) != 0));
}

QList<std::shared_ptr<const LockFolder>> LockFolder::openAll(const QStringList& paths) {
    QList<std::shared_ptr<const LockFolder>> folders;
    for (const QString& path : paths) {
        std::shared_ptr<const LockFolder> folder = open(path);
        if (!folder)
            continue;
        bool seen = false;
        // The first path to reach a folder wins, so a later alias of it is dropped.
        for (const auto& other : folders)
            seen = seen || (other->m_dev == folder->m_dev && other->m_ino == folder->m_ino);
        if (!seen)
            folders.append(std::move(folder));
    }
    return folders;
}

bool LockFolder::writable() const {
    // Making an entry takes search as well as write permission, here judged for the effective
    // user.
    return ::faccessat(m_fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

QString LockFolder::pathOf(const QByteArray& name) const {
    return m_path + QLatin1Char('/') + QFile::decodeName(name);
}
