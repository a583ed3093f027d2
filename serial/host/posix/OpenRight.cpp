/*
 * Picks the one permission class that applies to a user, in the order owner, group, others, and
 * tests only its bits. Root passes before that, as does a non-owner on a node with an access list.
 * Group membership merges the account database with a process's own groups.
 */
#include "OpenRight.h"

#include "ProcessTable.h"

#include <QList>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace {

// The groups the account database gives `uid`: its primary group and the supplementary ones.
QList<gid_t> accountGroups(uid_t uid) {
    QList<gid_t> groups;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry did not fit: the buffer doubles from 16 KiB up to 1 MiB.
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found)
        return groups;
    std::vector<gid_t> list(64);
    int count = int(list.size());
    // On a short list the call stores the needed number in count, which sizes the retry.
    while (::getgrouplist(found->pw_name, found->pw_gid, list.data(), &count) < 0 &&
           count > int(list.size()))
        list.resize(std::size_t(count));
    if (count > int(list.size()))
        count = int(list.size());
    groups.append(found->pw_gid);
    for (int i = 0; i < count; ++i)
        groups.append(list[std::size_t(i)]);
    return groups;
}

bool hasAccessList(const char* path) {
    const ssize_t size = ::lgetxattr(path, "system.posix_acl_access", nullptr, 0);
    return size > 0 || (size < 0 && errno == ERANGE);
}

} // namespace

namespace OpenRight {

bool mayOpen(uid_t uid, const struct stat& device, const char* devicePath, qint64 pid) {
    if (uid == 0)
        return true;
    const mode_t useBits = S_IROTH | S_IWOTH; // read or write, in the class that applies
    if (uid == device.st_uid)                 // the owner's bits alone apply to the owner
        return (device.st_mode >> 6) & useBits;
    // With an access list, the mode's group bits hold its mask, not the owning group's rights.
    if (hasAccessList(devicePath))
        return true;
    QList<gid_t> groups = accountGroups(uid);
    if (pid > 0 && ProcessTable::userIds(pid).contains(uid))
        groups.append(ProcessTable::groupIds(pid));
    // With mode 0606 a group member gets 0 here and is refused, though others may open it.
    if (groups.contains(device.st_gid))
        return (device.st_mode >> 3) & useBits;
    return device.st_mode & useBits;
}

} // namespace OpenRight
