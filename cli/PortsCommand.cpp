/*
 * Lists the present ports, either as one JSON object a line or as a table with aligned columns.
 * The directory gives the ports, and two batch lookups over their device paths add the status and
 * the stable names. All three are merged by index into rows before anything is printed, because
 * the table needs the widest cell of each column first. Both forms write through the same log and
 * end with the status that Finish holds.
 */
#include "PortsCommand.h"

#include "Finish.h"
#include "LogWriter.h"
#include "PortStatus.h"

#include "HostPortDirectory.h"
#include "LogTime.h"
#include "StableNames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString adapterOf(const PortEntry& entry) {
    // The maker is added only when the description does not already name it: "USB UART" by "Maker"
    // becomes "USB UART (Maker)", while "Maker UART" stays as it is. With both empty the result is
    // empty, which the table shows as "-".
    if (entry.manufacturer.isEmpty() || entry.description.contains(entry.manufacturer))
        return entry.description;
    if (entry.description.isEmpty())
        return entry.manufacturer;
    return QStringLiteral("%1 (%2)").arg(entry.description, entry.manufacturer);
}

// For programs reading --json: the kind of status, apart from its words.
QString stateName(PortStatus::Kind kind) {
    switch (kind) {
    case PortStatus::Kind::Free:
        return QStringLiteral("free");
    case PortStatus::Kind::Held:
        return QStringLiteral("held");
    case PortStatus::Kind::NotPermitted:
        return QStringLiteral("not permitted");
    case PortStatus::Kind::NotKnown:
        return QStringLiteral("not known");
    case PortStatus::Kind::Unusable:
        // Shares the return below the switch, so that a value outside the enum also reads as
        // unusable.
        break;
    }
    return QStringLiteral("unusable");
}

} // namespace

int portsCommand(const CommonOptions& common, const OptionValues& options) {
    if (!options.operands().isEmpty())
        unknownArgument("ports", options.operands().first());

    LogWriter log(common.json, common.logFile);
    log.endQuietlyWhenReaderGoes();
    const auto print = [&log](const QString& line) { log.line(line.toUtf8()); };
    const QList<PortEntry> ports = HostPortDirectory().presentPorts();
    struct Row {
        QString port, device, adapter, status;
        PortStatus::Kind kind = PortStatus::Kind::Free;
        QStringList stable; // the names that stay when the node changes
    };
    QStringList devices;
    for (const PortEntry& entry : ports)
        devices.append(entry.devicePath);
    // Asked for the whole list at once, so that the host's processes are gone through once and not
    // again for each port. Entry i of both lists belongs to ports[i].
    const QList<PortStatus> statuses = PortStatus::of(devices);
    const QList<QStringList> stableNames = StableNames::of(devices);
    QList<Row> rows;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const PortEntry& entry = ports[i];
        rows.append({PortDirectory::comLabel(entry.number), entry.devicePath, adapterOf(entry),
                     statuses[i].text, statuses[i].kind, stableNames[i]});
    }

    if (common.json) {
        const QString time = QString::fromStdString(LogTime::iso(LogTime::now()));
        // With no port present this prints nothing at all, so a reader of --json meets only
        // objects; the sentence about no ports belongs to the table.
        for (const Row& row : rows)
            print(QString::fromUtf8(
                QJsonDocument(QJsonObject{{"time", time},
                                          {"port", row.port},
                                          {"device", row.device},
                                          {"stable", QJsonArray::fromStringList(row.stable)},
                                          {"adapter", row.adapter},
                                          {"state", stateName(row.kind)},
                                          {"status", row.status}})
                    .toJson(QJsonDocument::Compact)));
        return Finish::status();
    }
    if (rows.isEmpty()) {
        print(QStringLiteral("no serial port present (COM1-COM50)"));
        return Finish::status();
    }
    // Several names of one device stay one word, so that the columns split at blanks.
    const auto stableText = [](const Row& row) {
        return row.stable.isEmpty() ? QStringLiteral("-") : row.stable.join(QLatin1Char(','));
    };
    // The heading is a row like the others, so one loop formats both. Its stable name is a list of
    // one entry because stableText() joins a list.
    const Row heading{"PORT", "DEVICE", "ADAPTER", "STATUS", {}, {"STABLE NAME"}};
    // Order here is port, device, adapter, stable name, but the stable name is printed before the
    // adapter: widths[3] goes with the third column and widths[2] with the fourth. Starting from
    // the heading's sizes also leaves room for the "-" of an empty cell.
    qsizetype widths[4] = {heading.port.size(), heading.device.size(), heading.adapter.size(),
                           stableText(heading).size()};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.port.size());
        widths[1] = std::max(widths[1], row.device.size());
        widths[2] = std::max(widths[2], row.adapter.size());
        widths[3] = std::max(widths[3], stableText(row).size());
    }
    // All five texts go into one arg() call, which fills the places in a single pass; with chained
    // calls a "%1" inside an adapter's name would be replaced too. The status comes last and is
    // not padded, since it contains blanks.
    for (const Row& row : QList<Row>{heading} + rows)
        print(QStringLiteral("%1  %2  %3  %4  %5")
                  .arg(row.port.leftJustified(widths[0]), row.device.leftJustified(widths[1]),
                       stableText(row).leftJustified(widths[3]),
                       (row.adapter.isEmpty() ? QStringLiteral("-") : row.adapter)
                           .leftJustified(widths[2]),
                       row.status));
    return Finish::status();
}
