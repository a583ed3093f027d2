#include "PortsCommand.h"

#include "PortStatus.h"

#include "PortDirectory.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

QString adapterOf(const PortEntry& entry) {
    if (entry.manufacturer.isEmpty() || entry.description.contains(entry.manufacturer))
        return entry.description;
    if (entry.description.isEmpty())
        return entry.manufacturer;
    return QStringLiteral("%1 (%2)").arg(entry.description, entry.manufacturer);
}

void print(const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int portsCommand(const CommonOptions& common, const QStringList& arguments) {
    if (!arguments.isEmpty())
        Option::unknown("ports", arguments.first());

    const QList<PortEntry> ports = HostPortDirectory().presentPorts();
    struct Row {
        QString port, device, adapter, status;
    };
    QList<Row> rows;
    for (const PortEntry& entry : ports)
        rows.append({QStringLiteral("COM%1").arg(entry.number), entry.devicePath, adapterOf(entry),
                     PortStatus::of(entry.devicePath).text});

    if (common.json) {
        for (const Row& row : rows)
            print(QString::fromUtf8(QJsonDocument(QJsonObject{{"port", row.port},
                                                              {"device", row.device},
                                                              {"adapter", row.adapter},
                                                              {"status", row.status}})
                                        .toJson(QJsonDocument::Compact)));
        std::fflush(stdout);
        return 0;
    }
    if (rows.isEmpty()) {
        print(QStringLiteral("no serial port present (COM1-COM50)"));
        std::fflush(stdout);
        return 0;
    }
    const Row heading{"PORT", "DEVICE", "ADAPTER", "STATUS"};
    qsizetype widths[3] = {heading.port.size(), heading.device.size(), heading.adapter.size()};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.port.size());
        widths[1] = std::max(widths[1], row.device.size());
        widths[2] = std::max(widths[2], row.adapter.size());
    }
    for (const Row& row : QList<Row>{heading} + rows)
        print(QStringLiteral("%1  %2  %3  %4")
                  .arg(row.port.leftJustified(widths[0]), row.device.leftJustified(widths[1]),
                       (row.adapter.isEmpty() ? QStringLiteral("-") : row.adapter)
                           .leftJustified(widths[2]),
                       row.status));
    std::fflush(stdout);
    return 0;
}
