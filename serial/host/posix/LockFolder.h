#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>

// A folder lock files live in, judged by its own handle: reached from / without passing through
// any symbolic link, a directory, owned by root. Everybody may write some such folders, and a
// folder at a lock folder's name may be a link planted there; so every look, read, creation and
// removal of a lock file goes through this handle (openat, fstatat, linkat, unlinkat), and a
// link swapped meanwhile redirects nothing.
class LockFolder {
public:
    ~LockFolder();
    LockFolder(const LockFolder&) = delete;
    LockFolder& operator=(const LockFolder&) = delete;

    // The folder at `path`, or nothing when it is missing, is reached through a link, is no
    // directory or belongs to someone other than root.
    static std::shared_ptr<const LockFolder> open(const QString& path);
    // Each of `paths` that is a lock folder, each real folder once, in the order given.
    static QList<std::shared_ptr<const LockFolder>> openAll(const QStringList& paths);

    const QString& path() const { return m_path; }
    int handle() const { return m_fd; }
    dev_t dev() const { return m_dev; }
    ino_t ino() const { return m_ino; }
    // Anybody may make files here (/tmp, /run/lock): a file's presence proves nothing.
    bool everybodyMayWrite() const { return m_everybodyMayWrite; }
    // This user may make files here.
    bool writable() const;
    // "<path>/<name>", for messages.
    QString pathOf(const QByteArray& name) const;

private:
    LockFolder(QString path, int fd, dev_t dev, ino_t ino, bool everybodyMayWrite);

    QString m_path;
    int m_fd;
    dev_t m_dev;
    ino_t m_ino;
    bool m_everybodyMayWrite;
};
