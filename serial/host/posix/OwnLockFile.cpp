/*
 * Creates a lock file by filling a randomly named draft in the lock folder and hard-linking it to
 * the wanted name, so that the link call alone decides who wins. make() passes the open, flocked
 * descriptor on to the object, and the destructor uses it to recognise its own file before
 * unlinking. Both work relative to the folder's handle, so the object shares ownership of the
 * LockFolder.
 */
#include "OwnLockFile.h"

#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What Qt writes, and what it checks a live process against: the file name of its program.
QByteArray content() {
    char program[PATH_MAX];
    // readlink() adds no terminator, so the name is cut by the returned length; on failure it
    // stays empty.
    const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
    QByteArray name = n > 0 ? QByteArray(program, int(n)) : QByteArray();
    name = name.mid(name.lastIndexOf('/') + 1);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return QByteArray::number(qint64(::getpid())) + '\n' + name + '\n' + host + '\n';
}

} // namespace

OwnLockFile::OwnLockFile(std::shared_ptr<const LockFolder> folder, QByteArray name, int fd)
    : m_folder(std::move(folder))
    , m_name(std::move(name))
    , m_fd(fd) {}

OwnLockFile::~OwnLockFile() {
    struct stat mine {};
    struct stat there {};
    // The descriptor is still open, so the inode number cannot have been reused: equal device and
    // inode mean the same file.
    if (::fstat(m_fd, &mine) == 0 &&
        ::fstatat(m_folder->handle(), m_name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
        ::unlinkat(m_folder->handle(), m_name.constData(), 0);
    ::close(m_fd);
}

std::unique_ptr<OwnLockFile> OwnLockFile::make(std::shared_ptr<const LockFolder> folder,
                                               const QByteArray& name, Result* result) {
    *result = Result::Failed;
    const int dir = folder->handle();
    const QByteArray draft = "LTMP." + QByteArray::number(qint64(::getpid())) + '.' +
                             QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const int fd = ::openat(dir, draft.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    const QByteArray text = content();
    // fchmod() restores bits the umask took from 0644. The flock comes before the link, so the
    // lock name never shows an unlocked file.
    const bool written = ::fchmod(fd, 0644) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         ::write(fd, text.constData(), size_t(text.size())) == text.size();
    const int linked = written ? ::linkat(dir, draft.constData(), dir, name.constData(), 0) : -1;
    // Saved at once, since unlinkat() may overwrite errno.
    const int linkError = errno;
    ::unlinkat(dir, draft.constData(), 0);
    if (linked != 0) {
        ::close(fd);
        if (written && linkError == EEXIST)
            *result = Result::Taken;
        return nullptr;
    }
    *result = Result::Made;
    return std::unique_ptr<OwnLockFile>(new OwnLockFile(std::move(folder), name, fd));
}
