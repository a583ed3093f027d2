#include "PortStatus.h"

#include "PortHolder.h"

#include <QFileInfo>
#include <QStringList>

PortStatus PortStatus::of(const QString& devicePath) {
    const QFileInfo device(QFileInfo(devicePath).canonicalFilePath());
    if (!device.isReadable() || !device.isWritable())
        return {Kind::NotPermitted, QStringLiteral("no permission (group %1)").arg(device.group())};
    const QList<PortHolder> holders = PortHolder::of(devicePath);
    if (holders.isEmpty())
        return {Kind::Free, QStringLiteral("free")};
    QStringList texts;
    for (const PortHolder& holder : holders)
        texts << holder.text();
    return {Kind::Held, QStringLiteral("held by %1").arg(texts.join(", "))};
}
