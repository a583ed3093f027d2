#include "DeviceClaim.h"

#include "ClaimStop.h"

// Windows opens a COM port for one program at a time: no lock files, no flock, no look at other
// programs' handles, so a claim holds nothing and its probe says free.
struct DeviceClaim::Private {
    PortProbe probe;
};

// The open itself holds a COM port exclusively: there is nothing to take before it.
DeviceClaim::DeviceClaim(const QString& path)
    : d(std::make_unique<Private>()) {
    d->probe.device = path;
}

DeviceClaim::DeviceClaim(const QString& path, const QStringList&)
    : DeviceClaim(path) {}

DeviceClaim::DeviceClaim(const QString& path, std::shared_ptr<ClaimStop>)
    : DeviceClaim(path) {}

DeviceClaim::~DeviceClaim() = default;

const PortProbe& DeviceClaim::probe() const {
    return d->probe;
}

const PortProbe& DeviceClaim::probeAgain() {
    return d->probe;
}

std::optional<qint32> DeviceClaim::currentRate() const {
    return std::nullopt; // the line keeps the device's rate itself when asked for rate 0
}

bool DeviceClaim::lockFolderWritable() const {
    return true; // no lock files on this host
}

QString DeviceClaim::openName() {
    return d->probe.device;
}

void DeviceClaim::opened() {}

SerialHost::Handle DeviceClaim::handle() const {
    return -1; // no handle of its own: the port's open is the only one Windows allows
}

QStringList DeviceClaim::lockFolders() {
    return {};
}
