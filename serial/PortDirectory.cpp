/*
 * Builds the names that messages give ports, with comLabel() as the one source of "COMn".
 */
#include "PortDirectory.h"

QString PortDirectory::comName(quint16 number, const QString& device) {
    return device.isEmpty() ? comLabel(number)
                            : QStringLiteral("%1 (%2)").arg(comLabel(number), device);
}

QString PortDirectory::comLabel(quint16 number) {
    return QStringLiteral("COM%1").arg(number);
}
