/*
 * Reads the registry's list of serial ports into a map sorted by port number, and parses COM port
 * names into such numbers. listedComPorts() hands each port name it finds to comNumberOf(), whose
 * 0 means the value is left out.
 */
#include "ComPorts.h"

#include <QRegularExpression>

#include <windows.h>

QMap<quint16, QString> listedComPorts() {
    QMap<quint16, QString> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports; // no serial port at all
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Both lengths go in as the buffer's size and come back as the size used, so they are set
        // afresh for each value.
        DWORD nameLength = DWORD(std::size(name));
        wchar_t data[64];
        DWORD dataBytes = sizeof data;
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue; // a name too long for a port or some other value: not a port
        const qsizetype length = qsizetype(dataBytes / sizeof(wchar_t));
        QString port = QString::fromWCharArray(data, length);
        // A registry string may come with or without a closing zero: the text ends at the first
        // one, if any.
        port.truncate(port.indexOf(QChar(u'\0')) < 0 ? port.size() : port.indexOf(QChar(u'\0')));
        if (const quint16 number = comNumberOf(port))
            ports.insert(number, QString::fromWCharArray(name, qsizetype(nameLength)));
    }
    RegCloseKey(key);
    return ports;
}

quint16 comNumberOf(const QString& path) {
    static const QRegularExpression com(
        QStringLiteral("^(?:\\\\\\\\\\.\\\\)?COM([1-9][0-9]{0,4})$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(path);
    if (!match.hasMatch())
        return 0;
    // Five digits fit a uint: COM65535 gives 65535, COM65536 gives 0.
    const uint number = match.captured(1).toUInt();
    return number <= 0xffff ? quint16(number) : 0;
}
