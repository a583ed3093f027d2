#pragma once

#include <QtGlobal>

#include <sys/stat.h>
#include <sys/types.h>

// Whether a user could open a device at all, judged as the kernel would from the device's mode,
// owner and group: a lock file whose owner could not have opened the device was written by no
// holder of it.
namespace OpenRight {

// Whether user `uid` may open the device `device` (its node's stat) for reading or writing. The
// user's groups are its primary and supplementary groups as the account database has them,
// where it can be read, and those of `pid` where that process runs as `uid` (a service may be
// given groups the database does not list). A device with an access list of its own may admit
// users its mode does not show: there everyone counts as able.
bool mayOpen(uid_t uid, const struct stat& device, const char* devicePath, qint64 pid);

} // namespace OpenRight
