#include "HostPortDirectory.h"

#include "ComPorts.h"

// On Windows port n is the system's COMn, opened as \\.\COMn; a port is present while the system
// lists it among its serial ports. Nothing is opened to tell.

quint16 HostPortDirectory::highestComNumber() {
    return 255;
}

QString HostPortDirectory::devicePath(quint16 number) const {
    if (number < FirstPort || number > highestComNumber())
        return {};
    return QStringLiteral("\\\\.\\COM%1").arg(number);
}

QList<PortEntry> HostPortDirectory::presentPorts() const {
    const QMap<quint16, QString> listed = listedComPorts();
    QList<PortEntry> present;
    for (auto port = listed.constBegin(); port != listed.constEnd(); ++port) {
        if (port.key() < FirstPort || port.key() > LastPort)
            continue;
        present.append(PortEntry{port.key(), devicePath(port.key()), port.value(), {}});
    }
    return present;
}

QString HostPortDirectory::portName(quint16 number) const {
    return comName(number, {});
}
