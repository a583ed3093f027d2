#pragma once

#include "PortDirectory.h"

#include <map>

// A fixed map of numbers to paths; every mapped path that exists is present. Tests map numbers
// to pseudo-terminals they open themselves.
class MappedPortDirectory : public PortDirectory {
public:
    explicit MappedPortDirectory(std::map<quint16, QString> paths)
        : m_paths(std::move(paths)) {}
    QString devicePath(quint16 number) const override;
    QList<PortEntry> presentPorts() const override;

private:
    std::map<quint16, QString> m_paths;
};
