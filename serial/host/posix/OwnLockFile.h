#pragma once

#include "LockFolder.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <sys/types.h>

// This program's own lock file for a device it holds, in Qt's form ("pid\nprogram\nhost\n"), so
// that UUCP tools and Qt programs alike see the device busy. It appears whole or not at all: it
// is written under a name of its own and linked to the lock name, which fails if another
// program got there first. It stays flock()ed while it is held, as Qt keeps its own.
class OwnLockFile {
public:
    enum class Result { Made, Taken, Failed };

    ~OwnLockFile(); // removes the file, if it is still this one
    OwnLockFile(const OwnLockFile&) = delete;
    OwnLockFile& operator=(const OwnLockFile&) = delete;

    // Makes `name` in `folder`; `result` says why there is none.
    static std::unique_ptr<OwnLockFile> make(std::shared_ptr<const LockFolder> folder,
                                             const QByteArray& name, Result* result);
    QString path() const { return m_folder->pathOf(m_name); }

private:
    OwnLockFile(std::shared_ptr<const LockFolder> folder, QByteArray name, int fd);

    std::shared_ptr<const LockFolder> m_folder;
    QByteArray m_name;
    int m_fd;
};
