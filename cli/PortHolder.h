#pragma once

#include <QList>
#include <QString>

// Who else has a device: a lock file naming a live process, or a process with the device open.
// Read from the lock directories and /proc only; nothing is opened that could touch the line.
struct PortHolder {
    qint64 pid = 0;
    QString command;       // the process's name, when the host tells it
    bool lockFile = false; // named in a lock file (else found with the device open)

    // "process 1234 (minicom)"
    QString text() const;

    // The other holders of the device at `path` (a link is followed), lock files first.
    static QList<PortHolder> of(const QString& path);
};
