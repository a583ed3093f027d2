#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// One port as the prompt lists it.
struct PortEntry {
    quint16 number = 0;  // shown as "COM" + number
    QString devicePath;  // the device node, e.g. /dev/ttyUSB0
    QString description; // what the host says the adapter is, when it knows
    QString manufacturer;
};

// Maps port numbers 1..50 to devices of the host and tells which of them are present.
// Listing never opens a device: opening toggles DTR and resets many boards.
class PortDirectory {
public:
    static constexpr quint16 FirstPort = 1;
    static constexpr quint16 LastPort = 50;

    virtual ~PortDirectory() = default;
    // The device path of port `number`, or an empty text when the number maps to nothing.
    virtual QString devicePath(quint16 number) const = 0;
    // The present ports, in ascending order of number.
    virtual QList<PortEntry> presentPorts() const = 0;
    // Port `number` as messages name it: comName() of its device unless a directory names its
    // ports otherwise.
    virtual QString portName(quint16 number) const { return comName(number, devicePath(number)); }

    // "COM16 (/dev/ttyUSB5)"; comLabel() alone when the number maps to no device.
    static QString comName(quint16 number, const QString& device);
    // "COM16": how the prompt and the port list show port 16.
    static QString comLabel(quint16 number);
};
