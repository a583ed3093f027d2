/*
 * Builds the COM labels shown in messages and answers port lookups from a fixed map of numbers to
 * paths.
 */
#include "PortDirectory.h"

#include <QFileInfo>

QString PortDirectory::comName(quint16 number, const QString& device) {
    // The two-text arg() fills both places in one pass, so a "%1" inside a device path stays as it
    // is.
    return device.isEmpty() ? comLabel(number)
                            : QStringLiteral("%1 (%2)").arg(comLabel(number), device);
}

QString PortDirectory::comLabel(quint16 number) {
    return QStringLiteral("COM%1").arg(number);
}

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
