#pragma once

#include <QString>
#include <QtGlobal>

// Whose links and files this program may follow or write when it opens a file by a name it was
// given (the log of zeltorctl --log, the window's Save As). Any other local user is taken for
// hostile: whatever such a user may plant (in /tmp, in a folder of their own) says nothing about
// where this program's file goes. The program may run as the superuser.
namespace FileRules {

// The user ids of the host (0 is the superuser).
using UserId = quint32;
constexpr UserId Superuser = 0;

// Why a name is not taken.
enum class Refusal {
    None,
    NotRegular,   // a fifo, a device, a folder or a socket: a file is a regular file
    ForeignLink,  // a symbolic link that another user made
    ForeignFile,  // a file of another user in a sticky folder (as /tmp)
    SameAsOutput, // the file that standard output or standard error already writes
    Failed,       // the host's error: no such folder, no permission, ...
};

// Whether what `owner` made may speak for `user`: only the user's own, and the system's (the
// superuser's: /dev/stdout, the link /var/lock). A link is followed only when this holds; the
// same question, asked once, for every link on a path and at its end.
bool trusts(UserId owner, UserId user);

// Whether a file of `owner` that stands at a name may be written or replaced by `user`. In a
// sticky folder (as /tmp: everybody makes names there, and only the maker may remove them) a
// file of another user is refused, as the host refuses files planted there; elsewhere the
// folder's permissions rule.
bool mayWrite(UserId owner, bool stickyFolder, UserId user);

// Whether a file that replaces one of `owner` keeps that file's permissions: only when it was
// the user's own, so that a file another user made open to all does not leave the user's own
// text open to all.
bool keepsPermissions(UserId owner, UserId user);

// The refusals of trusts() and mayWrite() in words, the owner as the host names the user
// ("65534 (nobody)"). `onTheWay`: the folder on the way that is the link (empty when the link is
// the file's own name).
QString foreignLinkText(const QString& owner, const QString& onTheWay);
QString foreignFileText(const QString& owner);

} // namespace FileRules
