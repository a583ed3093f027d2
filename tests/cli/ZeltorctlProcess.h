#pragma once

#include "PtyPeer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <memory>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The real zeltorctl binary as a child process; its output is read while the test serves the
// event loop, so a test can play the far end of its port at the same time.
struct Zeltorctl {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    void start(const QStringList& arguments, const QByteArray& input = {}) {
        process->start(QStringLiteral(ZELTORCTL_BINARY), arguments);
        process->waitForStarted(10000);
        if (!input.isEmpty())
            process->write(input);
        process->closeWriteChannel();
    }
    // The exit status, or -1 when it has not ended within `timeoutMs`.
    int finish(int timeoutMs = 20000) {
        const QDeadlineTimer deadline(timeoutMs);
        while (process->state() != QProcess::NotRunning && !deadline.hasExpired())
            process->waitForFinished(20);
        collect();
        if (process->state() != QProcess::NotRunning)
            return -1;
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }
    // Waits until standard output holds `text` (serving the event loop).
    bool waitForOutput(const QByteArray& text, int timeoutMs = 10000) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!collect().contains(text) && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            process->waitForReadyRead(10);
        }
        return out.contains(text);
    }
    const QByteArray& collect() {
        out += process->readAllStandardOutput();
        err += process->readAllStandardError();
        return out;
    }

    QByteArray out;
    QByteArray err;
};

// Runs zeltorctl to its end.
inline Zeltorctl runZeltorctl(const QStringList& arguments, const QByteArray& input = {},
                              int* status = nullptr) {
    Zeltorctl run;
    run.start(arguments, input);
    const int code = run.finish();
    if (status)
        *status = code;
    return run;
}

// Waits until a path exists (a link that a child makes).
inline bool waitForPath(const QString& path, int timeoutMs = 10000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!QFileInfo::exists(path) && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return QFileInfo::exists(path);
}

// `zeltorctl serve --port` reads only once its open has ended, and the open discards what came
// in before it (on a loaded machine it may take long, the look for other holders included): a
// frame echoed shows the device reading. Nothing is left unread on the line afterwards.
inline bool servingOnPort(PtyPeer& peer) {
    const QByteArray frame("\x80\0\0\0\0\x80", 6);
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Whatever the line sent back before (the tty's own echo while the line was not yet
        // raw) is read away first, so that an answer is read whole.
        peer.read(4096, 50);
        // Until the device opens its side, a write to the line fails.
        if (!peer.write(frame, 100)) {
            QThread::msleep(20);
            continue;
        }
        if (peer.read(6, 1000) == frame) {
            while (!peer.read(6, 300).isEmpty()) {
            }
            return true;
        }
    }
    return false;
}

// Waits until a program has taken the device `devicePath` as a port: the port sets the kernel's
// exclusive mode once it holds the device (its line settings may have been set before).
inline bool waitUntilOpenedAsPort(const QString& devicePath, int timeoutMs = 10000) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        int exclusive = 0;
        const int handle =
            ::open(QFile::encodeName(devicePath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (handle >= 0) {
            ::ioctl(handle, TIOCGEXCL, &exclusive);
            ::close(handle);
        }
        if (exclusive != 0)
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}
