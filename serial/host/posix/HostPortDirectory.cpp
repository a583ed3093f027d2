#include "HostPortDirectory.h"

#include "SerialHost.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

#include <optional>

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

QString sysfsTty(const QString& name) {
    return QStringLiteral("/sys/class/tty/") + name;
}

// Whether the host files a UART behind the on-board port `name` (ttyS0): the serial core's type
// of the port, 0 when no UART answered at its address. The kernel's own files: nobody else's
// link or file is followed here.
bool filesUart(const QString& name) {
    QFile type(sysfsTty(name) + QStringLiteral("/type"));
    if (!type.open(QIODevice::ReadOnly))
        return false;
    bool number = false;
    const int value = type.read(16).trimmed().toInt(&number);
    return number && value != 0;
}

// Whether the host may hold a description of the device node `node`: a terminal of /dev that is
// no pseudo-terminal and no on-board UART (those hang on the machine's own bus, pnp or platform,
// which the device database describes for no serial port).
bool mayHaveDescription(const QString& node) {
    if (!node.startsWith(QLatin1String("/dev/tty")) || node.indexOf(QLatin1Char('/'), 5) >= 0)
        return false;
    const QString name = node.mid(5);
    if (!name.startsWith(QLatin1String(Table[0].prefix)))
        return true;
    const QString device = QFileInfo(sysfsTty(name)).symLinkTarget();
    return !device.contains(QLatin1String("/devices/pnp")) &&
           !device.contains(QLatin1String("/devices/platform/"));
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
    // The host's report (Qt's list of serial ports) walks every terminal the machine has, name by
    // name, through the device database: thousands of opens for the 64 virtual consoles alone,
    // most of a listing's time. It is asked only for what it alone knows, the description of an
    // adapter on a bus (USB, PCI); an on-board UART, and a link to a pseudo-terminal, have none.
    std::optional<QHash<QString, QSerialPortInfo>> reported;
    const auto report = [&reported]() -> const QHash<QString, QSerialPortInfo>& {
        if (!reported) {
            reported.emplace();
            const auto infos = QSerialPortInfo::availablePorts();
            for (const QSerialPortInfo& info : infos)
                reported->insert(info.systemLocation(), info); // by device node
        }
        return *reported;
    };

    QList<PortEntry> present;
    for (quint16 number = FirstPort; number <= LastPort; ++number) {
        const QString path = devicePath(number);
        if (SerialHost::pathKind(path) != PathKind::Terminal)
            continue;
        // Every /dev/ttyS node exists whether or not a UART is behind it, and only opening one
        // would tell; the host files which have one. So a ttyS path counts only when the host
        // files a UART behind it, or as a link someone made on purpose (to a terminal device),
        // while ttyUSB/ttyACM nodes exist only while their adapter is plugged in. Nothing is
        // opened to tell.
        const bool link = QFileInfo(path).isSymLink();
        if (isLegacyUartPath(m_folder, path) && !link &&
            !(m_folder == QLatin1String("/dev") && filesUart(QFileInfo(path).fileName())))
            continue;
        // What the host knows of the device, by its node (that of a link's target).
        const QString node = link ? QFileInfo(path).canonicalFilePath() : path;
        PortEntry entry{number, path, {}, {}};
        if (mayHaveDescription(node)) {
            const auto info = report().constFind(node);
            if (info != report().constEnd()) {
                entry.description = info->description();
                entry.manufacturer = info->manufacturer();
            }
        }
        present.append(entry);
    }
    return present;
}

QString HostPortDirectory::portName(quint16 number) const {
    return comName(number, devicePath(number));
}
