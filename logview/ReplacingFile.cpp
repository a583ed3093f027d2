#include "ReplacingFile.h"

#include <QCoreApplication>
#include <QFileInfo>

#ifdef _WIN32
#include <QSaveFile>
#else
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

ReplacingFile::ReplacingFile(const QString& path)
    : m_path(path) {}

ReplacingFile::~ReplacingFile() {
    abandon();
}

void ReplacingFile::fail(const QString& reason) {
    if (m_error.isEmpty())
        m_error = reason;
    abandon();
}

void ReplacingFile::failErrno(int error) {
    fail(qt_error_string(error));
}

#ifdef _WIN32

// Windows: the toolkit's own file, written beside the file and renamed over it. Links there
// take a privilege that ordinary users lack, and no folder is shared the way /tmp is.
bool ReplacingFile::open() {
    m_file = new QSaveFile(m_path);
    if (m_file->open(QIODevice::WriteOnly))
        return true;
    fail(m_file->errorString());
    return false;
}

bool ReplacingFile::write(const char* data, std::size_t size) {
    if (m_file && m_file->write(data, qint64(size)) == qint64(size))
        return true;
    fail(m_file ? m_file->errorString() : m_error);
    return false;
}

bool ReplacingFile::commit() {
    if (m_file && m_file->commit()) {
        delete m_file;
        m_file = nullptr;
        return true;
    }
    fail(m_file ? m_file->errorString() : m_error);
    return false;
}

void ReplacingFile::abandon() {
    if (m_file)
        m_file->cancelWriting();
    delete m_file;
    m_file = nullptr;
}

#else

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("ReplacingFile", text);
}

// What stands at the chosen name, judged without following it: empty when the file may go
// there, else why not.
QString judgeName(int folder, const QByteArray& name, struct stat* existing, bool* exists) {
    struct stat dir {};
    if (fstat(folder, &dir) != 0)
        return qt_error_string(errno);
    if (fstatat(folder, name.constData(), existing, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return qt_error_string(errno);
        *exists = false;
        return {};
    }
    *exists = true;
    if (S_ISLNK(existing->st_mode)) {
        if (existing->st_uid != geteuid() && existing->st_uid != dir.st_uid)
            return tr("it is a link that belongs to another user; it was not followed and "
                      "nothing was written");
        return {};
    }
    if (S_ISDIR(existing->st_mode))
        return tr("it is a folder");
    if (!S_ISREG(existing->st_mode))
        return tr("it is not a regular file");
    return {};
}

} // namespace

bool ReplacingFile::nameMayBeReplaced(struct stat* existing, bool* exists) {
    const QString refusal = judgeName(m_folder, m_name, existing, exists);
    if (refusal.isEmpty())
        return true;
    fail(refusal);
    return false;
}

bool ReplacingFile::open() {
    const QFileInfo info(m_path);
    m_name = QFile::encodeName(info.fileName());
    if (m_name.isEmpty() || m_name == "." || m_name == "..") {
        fail(tr("no file name was given"));
        return false;
    }
    const QByteArray folder = QFile::encodeName(info.path());
    m_folder = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0 && errno == EACCES)
        m_folder = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0) {
        failErrno(errno);
        return false;
    }
    struct stat existing {};
    bool exists = false;
    if (!nameMayBeReplaced(&existing, &exists))
        return false;
    // Beside the chosen name, in the same folder, so the rename is one step of one filesystem.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray tag = QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        m_temporary = '.' + m_name.left(200) + '.' + tag;
        m_fd = ::openat(m_folder, m_temporary.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd >= 0 || errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        m_temporary.clear();
        failErrno(errno);
        return false;
    }
    // A file replaced keeps its permissions.
    if (exists && S_ISREG(existing.st_mode) && fchmod(m_fd, existing.st_mode & 0777) != 0) {
        failErrno(errno);
        return false;
    }
    return true;
}

bool ReplacingFile::write(const char* data, std::size_t size) {
    while (size > 0 && m_fd >= 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failErrno(n < 0 ? errno : ENOSPC);
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return m_fd >= 0;
}

bool ReplacingFile::commit() {
    if (m_fd < 0)
        return false;
    if (fsync(m_fd) != 0 && errno != EINVAL) {
        failErrno(errno);
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        failErrno(errno);
        return false;
    }
    // Judged again: a link planted while the text was written is refused as well. The rename
    // itself replaces whatever stands at the name and never writes through it.
    struct stat existing {};
    bool exists = false;
    if (!nameMayBeReplaced(&existing, &exists))
        return false;
    if (::renameat(m_folder, m_temporary.constData(), m_folder, m_name.constData()) != 0) {
        failErrno(errno);
        return false;
    }
    m_temporary.clear();
    fsync(m_folder); // the new name durable too, where the folder allows
    ::close(m_folder);
    m_folder = -1;
    return true;
}

void ReplacingFile::abandon() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_folder >= 0 && !m_temporary.isEmpty())
        unlinkat(m_folder, m_temporary.constData(), 0);
    m_temporary.clear();
    if (m_folder >= 0)
        ::close(m_folder);
    m_folder = -1;
}

#endif
