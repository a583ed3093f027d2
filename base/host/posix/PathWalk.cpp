#include "PathWalk.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using FileRules::Refusal;

namespace {

// Links followed one after another before the chain counts as a loop (as the host's own limit).
constexpr int MostLinks = 40;
// The kernel's process folder (/proc), as the host's file system type numbers it.
constexpr decltype(statfs::f_type) ProcessFolderType = 0x9fa0;

// A link in /proc names an open object (a handle, a working folder), not a path; nobody plants
// names there.
bool inProcessFolder(int folder) {
    struct statfs seen {};
    return ::fstatfs(folder, &seen) == 0 && seen.f_type == ProcessFolderType;
}

} // namespace

QString hostErrorText(int number) {
    return QString::fromLocal8Bit(std::strerror(number));
}

QString hostUserName(FileRules::UserId user) {
    char buffer[4096];
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid_t(user), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QStringLiteral("%1 (%2)").arg(user).arg(QString::fromLocal8Bit(found->pw_name));
    return QString::number(user);
}

PathWalk::PathWalk()
    : m_user(::geteuid())
    , m_linksLeft(MostLinks) {}

PathWalk::Split PathWalk::split(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {".", path};
    return {slash == 0 ? QByteArray("/") : path.left(slash), path.mid(slash + 1)};
}

void PathWalk::refuse(Refusal refusal, const QString& error) {
    if (m_refusal != Refusal::None)
        return; // the first reason is the one that counts
    m_refusal = refusal;
    m_error = error;
}

// Whether the link `link` (open as itself, seen as `seen`) may be followed; when it may and it
// is no kernel link, its text in `target`.
bool PathWalk::linkTarget(int link, const QByteArray& onTheWay, const struct stat& seen,
                          QByteArray* target) {
    if (!FileRules::trusts(seen.st_uid, m_user)) {
        refuse(Refusal::ForeignLink,
               FileRules::foreignLinkText(hostUserName(seen.st_uid), QFile::decodeName(onTheWay)));
        return false;
    }
    if (m_linksLeft-- == 0) {
        refuse(Refusal::Failed, hostErrorText(ELOOP));
        return false;
    }
    if (!target)
        return true;
    // The text of the link judged, read through its own handle: not of one swapped in since.
    target->resize(qsizetype(seen.st_size > 0 ? seen.st_size : 4096) + 1);
    const ssize_t length = ::readlinkat(link, "", target->data(), size_t(target->size()));
    if (length < 0 || length >= target->size()) {
        refuse(Refusal::Failed, hostErrorText(length < 0 ? errno : ENAMETOOLONG));
        return false;
    }
    target->truncate(length);
    return true;
}

int PathWalk::openFolder(const QByteArray& path) {
    return openFolderFrom(AT_FDCWD, path);
}

int PathWalk::openFolderFrom(int start, const QByteArray& path) {
    const bool absolute = path.startsWith('/');
    int folder = ::openat(absolute ? AT_FDCWD : start, absolute ? "/" : ".",
                          O_PATH | O_DIRECTORY | O_CLOEXEC);
    int failure = errno;
    for (const QByteArray& name : path.split('/')) {
        if (folder < 0)
            break;
        if (name.isEmpty() || name == ".")
            continue;
        // The name as it stands, itself (a link not followed): judged by this handle.
        int next = ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        failure = errno;
        struct stat seen {};
        if (next >= 0 && ::fstat(next, &seen) == 0 && S_ISLNK(seen.st_mode)) {
            const bool kernels = inProcessFolder(folder);
            QByteArray target;
            const bool followed = linkTarget(next, name, seen, kernels ? nullptr : &target);
            ::close(next);
            next = -1;
            if (followed && kernels) {
                next = ::openat(folder, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                failure = errno;
            } else if (followed) {
                next = openFolderFrom(folder, target);
                failure = errno;
            }
            if (next < 0 && m_refusal != Refusal::None) {
                ::close(folder);
                return -1;
            }
        } else if (next >= 0 && !S_ISDIR(seen.st_mode)) {
            ::close(next);
            next = -1;
            failure = ENOTDIR;
        }
        ::close(folder);
        folder = next;
    }
    if (folder < 0)
        refuse(Refusal::Failed, QStringLiteral("the folder %1: %2")
                                    .arg(QFile::decodeName(path), hostErrorText(failure)));
    return folder;
}

bool PathWalk::followName(int* folder, QByteArray* name, bool* kernelLink) {
    *kernelLink = false;
    while (!name->isEmpty()) {
        const int link = ::openat(*folder, name->constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (link < 0) {
            if (errno == ENOENT)
                return true; // nothing there yet
            refuse(Refusal::Failed, hostErrorText(errno));
            return false;
        }
        struct stat seen {};
        if (::fstat(link, &seen) != 0 || !S_ISLNK(seen.st_mode)) {
            ::close(link);
            return true;
        }
        *kernelLink = inProcessFolder(*folder);
        QByteArray target;
        const bool followed = linkTarget(link, {}, seen, *kernelLink ? nullptr : &target);
        ::close(link);
        if (!followed || *kernelLink)
            return followed;
        const Split next = split(target);
        const int nextFolder = openFolderFrom(*folder, next.folder);
        if (nextFolder < 0)
            return false;
        ::close(*folder);
        *folder = nextFolder;
        *name = next.name;
    }
    return true;
}

bool PathWalk::mayWrite(int folder, const struct stat& file) {
    struct stat seen {};
    if (::fstat(folder, &seen) != 0) {
        refuse(Refusal::Failed, hostErrorText(errno));
        return false;
    }
    if (FileRules::mayWrite(file.st_uid, (seen.st_mode & S_ISVTX) != 0, m_user))
        return true;
    refuse(Refusal::ForeignFile, FileRules::foreignFileText(hostUserName(file.st_uid)));
    return false;
}
