#include "SerialHost.h"

#include "ComPorts.h"

#include <windows.h>

// Windows opens a COM port for one program at a time, and tells who holds one to nobody: there
// are no lock files and no table of processes to look at, and opening a port to look would
// disturb its line. A port is free until its own open says otherwise (access denied); whether
// another program has it is not known before.

namespace {

HANDLE toHandle(SerialHost::Handle handle) {
    return handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

bool commStatus(SerialHost::Handle handle, COMSTAT* status) {
    DWORD errors = 0;
    return handle != -1 && ClearCommError(toHandle(handle), &errors, status);
}

PortProbe listedOrMissing(const QString& path) {
    PortProbe probe;
    const quint16 number = comNumberOf(path);
    if (number == 0 || !listedComPorts().contains(number))
        probe.status = PortProbe::Status::Missing;
    else
        probe.device = path;
    probe.holderKnown = false;
    return probe;
}

} // namespace

// ---- looking --------------------------------------------------------------------------------

PathKind SerialHost::pathKind(const QString& path) {
    return listedOrMissing(path).status == PortProbe::Status::Missing ? PathKind::Missing
                                                                      : PathKind::Terminal;
}

PortProbe SerialHost::probe(const QString& path) {
    return listedOrMissing(path);
}

QList<PortProbe> SerialHost::probe(const QStringList& paths) {
    QList<PortProbe> probes;
    for (const QString& path : paths)
        probes.append(probe(path));
    return probes;
}

// ---- an open port's handle ------------------------------------------------------------------

std::optional<qint32> SerialHost::currentRate(SerialHost::Handle handle) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (handle == -1 || !GetCommState(toHandle(handle), &dcb))
        return std::nullopt;
    return qint32(dcb.BaudRate);
}

int SerialHost::outputQueued(SerialHost::Handle handle) {
    COMSTAT status{};
    return commStatus(handle, &status) ? int(status.cbOutQue) : 0;
}

int SerialHost::inputQueued(SerialHost::Handle handle) {
    COMSTAT status{};
    return commStatus(handle, &status) ? int(status.cbInQue) : 0;
}

bool SerialHost::hungUp(SerialHost::Handle handle) {
    // An unplugged adapter's handle answers nothing any more.
    COMSTAT status{};
    return !commStatus(handle, &status);
}
