#pragma once

#include <QString>

// Who may open a device, and what would let this user do it, for the messages of a refused
// open: serial devices mostly belong to a group (dialout on Debian, uucp on Arch, tty, ...), and
// the fix is to join that group, not always dialout; a device no group may open needs a rule
// that gives it to one.
namespace DeviceAccess {

// "owner root, group uucp, rw-rw----"; empty where the host tells no owner (Windows).
QString owners(const QString& device);

// "add the user to the uucp group (sudo usermod -aG uucp $USER, then log in again)", or, for a
// device only its owner may open, "only root may open it: a udev rule can give it to a group
// (GROUP="dialout", MODE="0660")"; empty where the host tells no owner.
QString fix(const QString& device);

} // namespace DeviceAccess
