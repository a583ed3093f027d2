#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// A name for a device handle this program holds, that no other user can guess: a link to the
// handle (/proc/self/fd/<n>) with a random name, in a folder of this program made by mkdtemp
// that only its user may read ("/tmp/zeltor_CTRL-<pid>-XXXXXX", after this process). Qt
// SerialPort names its own lock file after the path it opens, so its lock file gets a name that
// nobody can plant a file at beforehand; and what it opens is the very device this program
// judged, whatever happens to the device's path meanwhile.
class PrivateLink {
public:
    ~PrivateLink(); // removes the link and its folder
    PrivateLink(const PrivateLink&) = delete;
    PrivateLink& operator=(const PrivateLink&) = delete;

    // Nothing when no private folder can be made. Removes first what programs of this user that
    // ended meanwhile left of their own (removeLeftBehind).
    static std::unique_ptr<PrivateLink> to(int handle);
    // Folders of this kind in /tmp whose maker has ended (killed between making one and
    // removing it), this user's only, each empty or holding only its link: removed through
    // their handles. Nothing of another user's is touched.
    static void removeLeftBehind();
    QString path() const;
    // How the name Qt gives its lock file for such a link begins ("_tmp_zeltor_CTRL-").
    static QByteArray lockNamePrefix();

private:
    PrivateLink(QByteArray folder, QByteArray link);

    QByteArray m_folder;
    QByteArray m_link;
};
