#pragma once

#include "PortDirectory.h"

// The host's own table (see the README for the numbers), over the device nodes in `folder`; a
// folder other than /dev serves tests and setups that keep links to their devices elsewhere.
class HostPortDirectory : public PortDirectory {
public:
    explicit HostPortDirectory(QString folder = QStringLiteral("/dev"))
        : m_folder(std::move(folder)) {}
    QString devicePath(quint16 number) const override;
    QList<PortEntry> presentPorts() const override;
    // comName() of its device; on Windows just "COM16", the device being named after the port.
    QString portName(quint16 number) const override;
    // The highest COMn a port may be given by on a command line: LastPort, or on Windows every
    // number the system gives a COM port (COM255). The prompt lists 1 to LastPort only.
    static quint16 highestComNumber();

private:
    QString m_folder;
};
