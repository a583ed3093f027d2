/*
 * Reads a device node's owner, group and mode and words them for the message of a refused open.
 * Both public functions return an empty text when the owner's name is empty, so a caller that has
 * tested one knows about the other.
 */
#include "DeviceAccess.h"

#include <QFileInfo>

namespace {

// The table's order is the order of the output: mode 0660 gives "rw-rw----".
QString modeText(QFile::Permissions permissions) {
    const struct {
        QFile::Permission bit;
        char shown;
    } bits[] = {{QFile::ReadOwner, 'r'}, {QFile::WriteOwner, 'w'}, {QFile::ExeOwner, 'x'},
                {QFile::ReadGroup, 'r'}, {QFile::WriteGroup, 'w'}, {QFile::ExeGroup, 'x'},
                {QFile::ReadOther, 'r'}, {QFile::WriteOther, 'w'}, {QFile::ExeOther, 'x'}};
    QString text;
    for (const auto& bit : bits)
        text += permissions.testFlag(bit.bit) ? QLatin1Char(bit.shown) : QLatin1Char('-');
    return text;
}

// The group's members may read and write it, and joining the group is no grant of root.
bool aGroupMayOpen(const QFileInfo& device) {
    // permission() wants both bits at once, so a group that may only read (0640) does not count.
    return !device.group().isEmpty() && device.group() != QLatin1String("root") &&
           device.permission(QFile::ReadGroup | QFile::WriteGroup);
}

} // namespace

QString DeviceAccess::owners(const QString& device) {
    const QFileInfo file(device);
    if (file.owner().isEmpty())
        return {};
    return QStringLiteral("owner %1, group %2, %3")
        .arg(file.owner(), file.group(), modeText(file.permissions()));
}

QString DeviceAccess::fix(const QString& device) {
    const QFileInfo file(device);
    if (file.owner().isEmpty())
        return {};
    // With mode 0660, root:uucp gets the group advice, while root:root falls through to the udev
    // rule.
    if (aGroupMayOpen(file))
        return QStringLiteral("add the user to the %1 group (sudo usermod -aG %1 $USER, then log "
                              "in again)")
            .arg(file.group());
    return QStringLiteral("only %1 may open it: a udev rule can give it to a group "
                          "(GROUP=\"dialout\", MODE=\"0660\")")
        .arg(file.owner());
}
