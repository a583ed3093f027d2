#include "PrivateLink.h"

#include "ProcessTable.h"

#include <QFile>
#include <QRandomGenerator>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

PrivateLink::PrivateLink(QByteArray folder, QByteArray link)
    : m_folder(std::move(folder))
    , m_link(std::move(link)) {}

PrivateLink::~PrivateLink() {
    ::unlink((m_folder + '/' + m_link).constData());
    ::rmdir(m_folder.constData());
}

namespace {

// "/tmp/zeltor_CTRL-<pid>-XXXXXX": the maker's process number tells a later open whether the
// folder was left by a program that ended (killed between making it and removing it).
const char FolderStart[] = "zeltor_CTRL-";
constexpr int RandomPartSize = 6; // mkdtemp's XXXXXX

bool allOf(const QByteArray& text, bool (*isOne)(char)) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isOne);
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f');
}

// The maker of a folder at `name` in /tmp, when the name is of this program's kind; 0 else.
qint64 makerOf(const QByteArray& name) {
    if (!name.startsWith(FolderStart))
        return 0;
    const QByteArray rest = name.mid(int(sizeof FolderStart) - 1);
    const qsizetype dash = rest.indexOf('-');
    if (dash <= 0 || rest.size() - dash - 1 != RandomPartSize)
        return 0;
    const QByteArray pid = rest.left(dash);
    return allOf(pid, isDigit) ? pid.toLongLong() : 0;
}

bool sameNode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Empties and removes the folder `name` of `tmp`, judged through its own handle: it must be a
// folder of this user's, holding nothing but links of this user's with names of a link's kind.
void removeLeftFolder(int tmp, const char* name) {
    struct stat seen {};
    if (::fstatat(tmp, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) ||
        seen.st_uid != ::geteuid())
        return;
    const int folder = ::openat(tmp, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    struct stat opened {};
    DIR* entries = nullptr;
    if (::fstat(folder, &opened) == 0 && sameNode(opened, seen) && opened.st_uid == ::geteuid())
        entries = ::fdopendir(::dup(folder));
    std::vector<QByteArray> links;
    bool onlyLinks = entries != nullptr;
    while (entries && onlyLinks) {
        const dirent* entry = ::readdir(entries);
        if (!entry)
            break;
        const QByteArray entryName(entry->d_name);
        if (entryName == "." || entryName == "..")
            continue;
        struct stat node {};
        onlyLinks = allOf(entryName, isHexDigit) &&
                    ::fstatat(folder, entry->d_name, &node, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(node.st_mode) && node.st_uid == ::geteuid();
        links.push_back(entryName);
    }
    if (entries)
        ::closedir(entries);
    if (onlyLinks) {
        for (const QByteArray& link : links)
            ::unlinkat(folder, link.constData(), 0);
        // Only its owner (or root) could have renamed it in /tmp, which is sticky; and a folder
        // that is not empty stays.
        struct stat again {};
        if (::fstatat(tmp, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && sameNode(again, seen))
            ::unlinkat(tmp, name, AT_REMOVEDIR);
    }
    ::close(folder);
}

} // namespace

QByteArray PrivateLink::lockNamePrefix() {
    return QByteArray("_tmp_") + FolderStart;
}

void PrivateLink::removeLeftBehind() {
    const int tmp = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (tmp < 0)
        return;
    // Only in root's sticky /tmp can no other user rename a folder of this user's meanwhile.
    struct stat info {};
    if (::fstat(tmp, &info) != 0 || info.st_uid != 0 || !(info.st_mode & S_ISVTX)) {
        ::close(tmp);
        return;
    }
    std::vector<QByteArray> left;
    if (DIR* entries = ::fdopendir(::dup(tmp))) {
        while (const dirent* entry = ::readdir(entries)) {
            const qint64 maker = makerOf(entry->d_name);
            if (maker > 0 && maker != ::getpid() && !ProcessTable::alive(maker))
                left.push_back(entry->d_name);
        }
        ::closedir(entries);
    }
    for (const QByteArray& name : left)
        removeLeftFolder(tmp, name.constData());
    ::close(tmp);
}

std::unique_ptr<PrivateLink> PrivateLink::to(int handle) {
    removeLeftBehind();
    // /tmp is root's and sticky: nobody else can rename or replace a folder made in it. The
    // folder's name can be seen, the link's inside it cannot.
    QByteArray folder = QByteArray("/tmp/") + FolderStart + QByteArray::number(qint64(::getpid())) +
                        '-' + QByteArray(RandomPartSize, 'X');
    if (!::mkdtemp(folder.data()))
        return nullptr;
    const QByteArray link = QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
                            QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const QByteArray target = "/proc/self/fd/" + QByteArray::number(handle);
    if (::symlink(target.constData(), (folder + '/' + link).constData()) != 0) {
        ::rmdir(folder.constData());
        return nullptr;
    }
    return std::unique_ptr<PrivateLink>(new PrivateLink(folder, link));
}

QString PrivateLink::path() const {
    return QFile::decodeName(m_folder + '/' + m_link);
}
