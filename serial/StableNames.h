#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The names that stay with a device while its node changes: a board that resets, or an adapter
// plugged in again, may come back as ttyACM1 instead of ttyACM0, but under the same name in the
// folder where the host's device manager keeps one link a device, made from what the device
// says of itself (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0). A name
// counts only as the host's own: the folder and the link are the system's or this user's, and
// the link is matched to a port by the device its open handle is on, never by what its name or
// its text says.
namespace StableNames {

// For each of `devicePaths`, the stable names of the device it leads to, in the order of their
// text; none for a path that leads to no device, and none on a host that keeps no such names.
QList<QStringList> of(const QStringList& devicePaths);

} // namespace StableNames
