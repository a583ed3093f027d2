/*
 * Builds a /dev of its own for the calling process: addFolder() and addLink() only note entries,
 * and enter() makes them on a fresh tmpfs, then moves that over /dev. Entries are made in the
 * order they were added, so a folder must come before what lies in it. When a step fails, enter()
 * returns false and leaves the earlier steps in place.
 */
#include "PrivateDev.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

PrivateDev::PrivateDev()
    : m_folder(QFile::encodeName(m_dir.path()))
    , m_pts(m_folder + "/pts")
    , m_null(m_folder + "/null") {}

void PrivateDev::addFolder(const QString& name, mode_t mode, uid_t owner) {
    m_entries.push_back({m_folder + '/' + QFile::encodeName(name), {}, mode, owner});
}

void PrivateDev::addLink(const QString& name, const QString& target, uid_t owner) {
    m_entries.push_back(
        {m_folder + '/' + QFile::encodeName(name), QFile::encodeName(target), 0, owner});
}

bool PrivateDev::enter() const {
    const char* pts = m_pts.constData();
    const char* null = m_null.constData();
    // Private first, so that nothing mounted here reaches the host's own view.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "mode=755") != 0 ||
        ::mkdir(pts, 0755) != 0 || ::mount("/dev/pts", pts, nullptr, MS_BIND, nullptr) != 0)
        return false;
    // A bind mount needs an existing target, here a plain file for the device to cover.
    const int made = ::open(null, O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    if (made < 0)
        return false;
    ::close(made);
    if (::mount("/dev/null", null, nullptr, MS_BIND, nullptr) != 0)
        return false;
    for (const Entry& entry : m_entries) {
        // An empty target marks a folder; its mode is set by chmod because the umask would cut the
        // one given to mkdir.
        const bool folder = entry.target.isEmpty();
        if (folder ? ::mkdir(entry.path.constData(), 0700) != 0 ||
                         ::chmod(entry.path.constData(), entry.mode) != 0
                   : ::symlink(entry.target.constData(), entry.path.constData()) != 0)
            return false;
        if (entry.owner != uid_t(-1) &&
            ::lchown(entry.path.constData(), entry.owner, gid_t(entry.owner)) != 0)
            return false;
    }
    // Last, because the binds above take their sources from the /dev this covers; they move along
    // with the folder.
    return ::mount(m_folder.constData(), "/dev", nullptr, MS_MOVE, nullptr) == 0;
}
