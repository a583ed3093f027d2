#include "ReplacingFile.h"

#include "PathWalk.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("ReplacingFile", text);
}

} // namespace

struct ReplacingFile::Private {
    QString path;
    QString error;
    PathWalk walk;
    int folder = -1;
    int fd = -1;
    QByteArray name;
    QByteArray temporary;

    bool fail(const QString& reason) {
        if (error.isEmpty())
            error = reason;
        abandon();
        return false;
    }
    bool failErrno(int number) { return fail(qt_error_string(number)); }
    void abandon();
    // Judges what stands at the chosen name now, without following it (the file replaces it):
    // false, the file abandoned, when it may not be replaced.
    bool nameMayBeReplaced(struct stat* existing, bool* exists);
};

void ReplacingFile::Private::abandon() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (folder >= 0 && !temporary.isEmpty())
        ::unlinkat(folder, temporary.constData(), 0);
    temporary.clear();
    if (folder >= 0)
        ::close(folder);
    folder = -1;
}

bool ReplacingFile::Private::nameMayBeReplaced(struct stat* existing, bool* exists) {
    *exists = false;
    if (::fstatat(folder, name.constData(), existing, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || failErrno(errno);
    *exists = true;
    if (S_ISLNK(existing->st_mode)) {
        if (!FileRules::trusts(existing->st_uid, walk.user()))
            return fail(tr("it is a link that belongs to another user; it was not followed and "
                           "nothing was written"));
        return true;
    }
    if (S_ISDIR(existing->st_mode))
        return fail(tr("it is a folder"));
    if (!S_ISREG(existing->st_mode))
        return fail(tr("it is not a regular file"));
    if (!walk.mayWrite(folder, *existing))
        return fail(walk.error() + tr("; nothing was written"));
    return true;
}

ReplacingFile::ReplacingFile(const QString& path)
    : d(new Private) {
    d->path = path;
}

ReplacingFile::~ReplacingFile() {
    d->abandon();
}

QString ReplacingFile::errorString() const {
    return d->error;
}

bool ReplacingFile::open() {
    const PathWalk::Split parts = PathWalk::split(QFile::encodeName(d->path));
    d->name = parts.name;
    if (d->name.isEmpty() || d->name == "." || d->name == "..")
        return d->fail(tr("no file name was given"));
    d->folder = d->walk.openFolder(parts.folder);
    if (d->folder < 0)
        return d->fail(d->walk.error() + tr("; nothing was written"));
    // Readable where the folder lets it, so that the new name can be made durable.
    const int readable = ::openat(d->folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable >= 0) {
        ::close(d->folder);
        d->folder = readable;
    }
    struct stat existing {};
    bool exists = false;
    if (!d->nameMayBeReplaced(&existing, &exists))
        return false;
    // Beside the chosen name, in the same folder, so the rename is one step of one filesystem.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray tag = QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        d->temporary = '.' + d->name.left(200) + '.' + tag;
        d->fd = ::openat(d->folder, d->temporary.constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (d->fd >= 0 || errno != EEXIST)
            break;
    }
    if (d->fd < 0) {
        d->temporary.clear();
        return d->failErrno(errno);
    }
    // A file replaced keeps its permissions when it was the user's own; another user's file
    // may have been made open to all, and the user's text must not become so.
    if (exists && S_ISREG(existing.st_mode) &&
        FileRules::keepsPermissions(existing.st_uid, d->walk.user()) &&
        ::fchmod(d->fd, existing.st_mode & 0777) != 0)
        return d->failErrno(errno);
    return true;
}

bool ReplacingFile::write(const char* data, std::size_t size) {
    while (size > 0 && d->fd >= 0) {
        const ssize_t n = ::write(d->fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return d->failErrno(n < 0 ? errno : ENOSPC);
        data += n;
        size -= std::size_t(n);
    }
    return d->fd >= 0;
}

bool ReplacingFile::commit() {
    if (d->fd < 0)
        return false;
    if (::fsync(d->fd) != 0 && errno != EINVAL)
        return d->failErrno(errno);
    const int fd = d->fd;
    d->fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        return d->failErrno(errno);
    // Judged again: a link or another user's file planted while the text was written is
    // refused as well. The rename itself replaces whatever stands at the name and never writes
    // through it.
    struct stat existing {};
    bool exists = false;
    if (!d->nameMayBeReplaced(&existing, &exists))
        return false;
    if (::renameat(d->folder, d->temporary.constData(), d->folder, d->name.constData()) != 0)
        return d->failErrno(errno);
    d->temporary.clear();
    ::fsync(d->folder); // the new name durable too, where the folder allows
    ::close(d->folder);
    d->folder = -1;
    return true;
}
