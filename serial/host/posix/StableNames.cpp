#include "StableNames.h"

#include "FileRules.h"

#include <QFile>

#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder of the host's device manager, one name at a time from the root.
constexpr const char* FolderNames[] = {"dev", "serial", "by-id"};

// A folder whose names speak for the system: the system's or this user's, and nobody else may
// make names in it.
bool trustedFolder(int folder) {
    struct stat seen {};
    return ::fstat(folder, &seen) == 0 && S_ISDIR(seen.st_mode) &&
           FileRules::trusts(seen.st_uid, ::geteuid()) && (seen.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The by-id folder through the handle of each folder on the way, no link followed; -1 when it
// is missing or not to be trusted.
int openFolder() {
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const char* name : FolderNames) {
        if (folder < 0 || !trustedFolder(folder)) {
            if (folder >= 0)
                ::close(folder);
            return -1;
        }
        const int next = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    if (folder >= 0 && !trustedFolder(folder)) {
        ::close(folder);
        return -1;
    }
    return folder;
}

// The character device a handle opened at `name` in `folder` (or at a path) is on. O_PATH: the
// device itself is not opened, so its driver sees nothing and no line moves.
bool deviceAt(int folder, const char* name, dev_t* device) {
    const int handle = ::openat(folder, name, O_PATH | O_CLOEXEC);
    if (handle < 0)
        return false;
    struct stat seen {};
    const bool found = ::fstat(handle, &seen) == 0 && S_ISCHR(seen.st_mode);
    ::close(handle);
    if (found)
        *device = seen.st_rdev;
    return found;
}

// Every trusted link of the folder, by the device it leads to.
std::multimap<dev_t, QString> linksByDevice(int folder) {
    std::multimap<dev_t, QString> links;
    const int listing = ::dup(folder);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return links;
    }
    QString prefix = QStringLiteral("/");
    for (const char* name : FolderNames)
        prefix += QLatin1String(name) + QLatin1Char('/');
    while (const dirent* entry = ::readdir(entries)) {
        struct stat link {};
        if (::fstatat(folder, entry->d_name, &link, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(link.st_mode) || !FileRules::trusts(link.st_uid, ::geteuid()))
            continue;
        dev_t device = 0;
        if (deviceAt(folder, entry->d_name, &device))
            links.emplace(device, prefix + QFile::decodeName(entry->d_name));
    }
    ::closedir(entries); // closes the duplicate
    return links;
}

} // namespace

QList<QStringList> StableNames::of(const QStringList& devicePaths) {
    QList<QStringList> names;
    for (qsizetype i = 0; i < devicePaths.size(); ++i)
        names.append(QStringList());
    const int folder = openFolder();
    if (folder < 0)
        return names;
    const std::multimap<dev_t, QString> links = linksByDevice(folder);
    ::close(folder);
    for (qsizetype i = 0; i < devicePaths.size(); ++i) {
        dev_t device = 0;
        if (!deviceAt(AT_FDCWD, QFile::encodeName(devicePaths[i]).constData(), &device))
            continue;
        const auto [first, last] = links.equal_range(device);
        for (auto link = first; link != last; ++link)
            names[i].append(link->second);
        names[i].sort();
    }
    return names;
}
