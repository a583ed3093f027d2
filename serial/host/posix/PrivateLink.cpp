#include "PrivateLink.h"

#include <QFile>
#include <QRandomGenerator>

#include <cstdlib>
#include <unistd.h>

PrivateLink::PrivateLink(QByteArray folder, QByteArray link)
    : m_folder(std::move(folder))
    , m_link(std::move(link)) {}

PrivateLink::~PrivateLink() {
    ::unlink((m_folder + '/' + m_link).constData());
    ::rmdir(m_folder.constData());
}

namespace {

const char FolderPattern[] = "/tmp/zeltor_CTRL-XXXXXX";

} // namespace

QByteArray PrivateLink::lockNamePrefix() {
    QByteArray prefix(FolderPattern);
    prefix.chop(6);
    return prefix.replace('/', '_');
}

std::unique_ptr<PrivateLink> PrivateLink::to(int handle) {
    // /tmp is root's and sticky: nobody else can rename or replace a folder made in it. The
    // folder's name can be seen, the link's inside it cannot.
    QByteArray folder = FolderPattern;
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
