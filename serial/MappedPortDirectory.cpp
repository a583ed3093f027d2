#include "MappedPortDirectory.h"

#include <QFileInfo>

QString MappedPortDirectory::devicePath(quint16 number) const {
    // find() leaves the map unchanged, where operator[] would add a missing number.
    const auto found = m_paths.find(number);
    return found == m_paths.end() ? QString() : found->second;
}

QList<PortEntry> MappedPortDirectory::presentPorts() const {
    QList<PortEntry> present;
    for (const auto& [number, path] : m_paths) { // std::map: ascending numbers
        // exists() follows links, so a link to a vanished device is not present.
        if (!path.isEmpty() && QFileInfo::exists(path))
            present.append(PortEntry{number, path, {}, {}});
    }
    return present;
}
