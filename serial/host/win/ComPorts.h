#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

// The serial ports the system lists (HARDWARE\DEVICEMAP\SERIALCOMM in the registry, which the
// drivers fill while their ports exist), read without opening any of them: port number of
// "COMn" to the driver's name of its device (\Device\Serial0, \Device\VCP0, ...).
QMap<quint16, QString> listedComPorts();
// The number n of a path "\\.\COMn" (or "COMn"), 0 for any other path.
quint16 comNumberOf(const QString& path);
