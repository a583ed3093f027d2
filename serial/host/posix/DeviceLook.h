#pragma once

#include "HoldVerdict.h"
#include "LockFiles.h"
#include "PortProbe.h"
#include "ProcessTable.h"

#include <QList>
#include <QString>

#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

class LockFolder;

// The steps of a look at who holds a device, shared by the probe (SerialHost) and the claim an
// open takes (DeviceClaim): reaching the node a path leads to, opening and judging it, and
// noting the holds others have on it.
namespace DeviceLook {

// Unix 98 pseudo-terminal slaves: no modem lines, so opening one disturbs nothing.
bool isPseudoTerminal(dev_t rdev);
// Whether the host files the device among its terminals (/sys), without opening it.
// True when the host does not say.
bool filedAsTerminal(dev_t rdev);
PortProbe::Status statusOfPathError(int error, HostError* described);

// What a path leads to, before anything is opened: the device node, or why there is none.
struct Node {
    struct stat info {};
    QString device; // the node the path resolves to
};
bool reach(const QString& path, Node* node, PortProbe* probe);

// Opens the device for reading and writing without making it the controlling terminal and
// without waiting for carrier. -1 and the probe's status on failure; EBUSY (the kernel's
// exclusive mode) is no failure here but a fact.
int openDevice(const QString& device, PortProbe* probe, HoldFacts* facts);
// The handle is on a terminal; what it is open on replaces what the path said (the path may
// have been changed meanwhile).
bool judgeHandle(int fd, Node* node, PortProbe* probe);

// Whether another handle holds a flock on the device, and whose it is: a live process whose
// handle on the device holds it, as far as this user can see. The host's lock table names the
// process that took it, which may have ended while a child it passed the handle to lives on.
void noteFlockHolder(const Node& node, const ProcessTable::Openers& openers, HoldFacts* facts);
// Lock files that hold go into `facts`; the rest are returned for the caller to act on.
QList<LockFiles::Found> noteLockFiles(const QList<std::shared_ptr<const LockFolder>>& folders,
                                      const QString& path, const Node& node, int ownHandle,
                                      bool claimed, HoldFacts* facts);
// Processes that had the device open before and keep it, leaving out this program's handle.
void noteOpeners(const Node& node, const ProcessTable::Openers& openers, int ownHandle,
                 HoldFacts* facts);

void closeHandle(int* fd);

} // namespace DeviceLook
