#include "PortDirectory.h"

#include "SerialHost.h"

#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

namespace {

// The host's table: which device node each port number stands for.
struct Range {
    quint16 first;
    quint16 last;
    const char* prefix;
};
constexpr Range Table[] = {
    {1, 10, "ttyS"},    // on-board UARTs
    {11, 30, "ttyUSB"}, // USB serial adapters
    {31, 50, "ttyACM"}, // USB modem-class devices (most boards)
};

QString tablePath(const QString& folder, quint16 number) {
    for (const Range& range : Table) {
        if (number >= range.first && number <= range.last)
            return folder + QLatin1Char('/') + QLatin1String(range.prefix) +
                   QString::number(number - range.first);
    }
    return {};
}

bool isLegacyUartPath(const QString& folder, const QString& path) {
    return path.startsWith(folder + QLatin1Char('/') + QLatin1String(Table[0].prefix));
}

} // namespace

quint16 HostPortDirectory::highestComNumber() {
    return LastPort;
}

QString HostPortDirectory::devicePath(quint16 number) const {
    if (number < FirstPort || number > LastPort)
        return {};
    return tablePath(m_folder, number);
}

QList<PortEntry> HostPortDirectory::presentPorts() const {
    // What the host reports, by device node (and by the node a link resolves to).
    QHash<QString, QSerialPortInfo> reported;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        reported.insert(info.systemLocation(), info);
    }

    QList<PortEntry> present;
    for (quint16 number = FirstPort; number <= LastPort; ++number) {
        const QString path = devicePath(number);
        auto info = reported.constFind(path);
        if (info == reported.constEnd()) {
            // Every /dev/ttyS node exists whether or not a UART is behind it, and only opening
            // one would tell; the host's report already leaves out the empty ones. So a ttyS
            // path counts here only as a link someone made on purpose (to a terminal device),
            // while ttyUSB/ttyACM nodes exist only while their adapter is plugged in.
            // Nothing is opened to tell.
            const bool presentNode =
                SerialHost::pathKind(path) == PathKind::Terminal &&
                (!isLegacyUartPath(m_folder, path) || QFileInfo(path).isSymLink());
            if (!presentNode)
                continue;
            info = reported.constFind(QFileInfo(path).canonicalFilePath());
        }
        PortEntry entry{number, path, {}, {}};
        if (info != reported.constEnd()) {
            entry.description = info->description();
            entry.manufacturer = info->manufacturer();
        }
        present.append(entry);
    }
    return present;
}

QString HostPortDirectory::portName(quint16 number) const {
    return comName(number, devicePath(number));
}
