#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

#include <vector>

// A /dev of a program's own, for runHelper's `prepare` (needs root): the child enters a mount
// namespace of its own, where a fresh folder becomes /dev with the host's pts folder and null
// device bound in, and the folders and links a test asks for. The host's own /dev is left as it
// is, so a test may put there what it likes (a port COM16, the device manager's links).
class PrivateDev {
public:
    PrivateDev();
    bool isValid() const { return m_dir.isValid(); }

    // `name` is relative to /dev ("serial/by-id"); an owner of -1 leaves it the test's.
    void addFolder(const QString& name, mode_t mode = 0755, uid_t owner = uid_t(-1));
    void addLink(const QString& name, const QString& target, uid_t owner = uid_t(-1));

    // In the forked child: plain system calls only. False when the host gives no namespace.
    bool enter() const;

private:
    struct Entry {
        QByteArray path;   // in the folder that becomes /dev
        QByteArray target; // empty for a folder
        mode_t mode;
        uid_t owner;
    };
    QTemporaryDir m_dir;
    QByteArray m_folder;
    QByteArray m_pts; // made before the fork: the child allocates nothing
    QByteArray m_null;
    std::vector<Entry> m_entries;
};
