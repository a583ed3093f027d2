/*
 * Compares plain user ids and words the refusals, asking the host nothing: callers bring the owner
 * and the sticky bit.
 */
#include "FileRules.h"

namespace FileRules {

bool trusts(UserId owner, UserId user) {
    return owner == user || owner == Superuser;
}

// Through trusts(), the superuser's file in a sticky folder passes too.
bool mayWrite(UserId owner, bool stickyFolder, UserId user) {
    return !stickyFolder || trusts(owner, user);
}

// Narrower than trusts(): the superuser's file does not count for another user.
bool keepsPermissions(UserId owner, UserId user) {
    return owner == user;
}

// One arg() call fills both places, so a "%2" in a folder's name stays literal.
QString foreignLinkText(const QString& owner, const QString& onTheWay) {
    return QStringLiteral("%1a symbolic link made by user %2, not by you or the system; such a "
                          "link is never followed")
        .arg(onTheWay.isEmpty() ? QString() : onTheWay + QStringLiteral(" on the way is "), owner);
}

QString foreignFileText(const QString& owner) {
    return QStringLiteral("a file of user %1, not yours, in a sticky folder (as /tmp); another "
                          "user's file there is never written")
        .arg(owner);
}

} // namespace FileRules
