#pragma once

#include "FileRules.h"

#include <QByteArray>
#include <QString>

struct stat;

// A path the user gave, walked one name at a time: each name is looked at and opened through
// the handle of the folder it stands in, never by its whole path, and a symbolic link (on the
// way or at the end) is followed only when FileRules::trusts() its maker. So another user's
// link never says where a file of this program goes, and a link swapped in after the look
// is not followed either. A link in the kernel's process folder (/proc/self/fd/1, which
// /dev/stdout names) is judged the same way and then left to the kernel, which resolves it to
// the open file itself: its text is no path.
class PathWalk {
public:
    PathWalk(); // as the effective user

    // A path cut before its last name: the folder ("." when there is none) and the name (empty
    // when the path ends in "/").
    struct Split {
        QByteArray folder;
        QByteArray name;
    };
    static Split split(const QByteArray& path);

    // Opens the folder `path` (an O_PATH handle the caller closes); -1 when refused.
    int openFolder(const QByteArray& path);
    // Follows `*name` in `*folder` through every link that may be followed, until it names no
    // link (it may name nothing yet) or a link of the kernel's own (`*kernelLink`, to be opened
    // through itself). `*folder` may be replaced by the folder the end stands in (the old one
    // closed). False when refused.
    bool followName(int* folder, QByteArray* name, bool* kernelLink);
    // Whether the file `file` at a name in `folder` may be written (FileRules::mayWrite); false
    // with the refusal set when not.
    bool mayWrite(int folder, const struct stat& file);

    void refuse(FileRules::Refusal refusal, const QString& error);
    FileRules::Refusal refusal() const { return m_refusal; }
    QString error() const { return m_error; }
    FileRules::UserId user() const { return m_user; }

private:
    int openFolderFrom(int start, const QByteArray& path);
    bool linkTarget(int link, const QByteArray& onTheWay, const struct stat& seen,
                    QByteArray* target);

    FileRules::UserId m_user;
    int m_linksLeft;
    FileRules::Refusal m_refusal = FileRules::Refusal::None;
    QString m_error;
};

// The user as messages name one: "65534 (nobody)", the number alone when the host has no name.
QString hostUserName(FileRules::UserId user);
// The host's error number in words.
QString hostErrorText(int number);
