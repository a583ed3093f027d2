// The window as the program runs it, on a port mapped to the path given, for tests that run it
// in a process of its own (under a memory limit). It opens the port, then reports on stdout:
//   "open <VmSize kB>"      the port is open
//   "box <text>"            a modal box showed (it is answered with OK)
//   "status <lines> <full> <unlogged bytes>"   on "s" from stdin
// and closes the window, as the operator would, on "q" from stdin.

#include "LogView.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

long vmSizeKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLong();
    return -1;
}

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    QApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[1]);
    WindowDriver window;
    window.window()->show();
    window.mapPort(16, path);
    window.choosePort(16);
    QString error;
    if (!window.pressOpenPortAnsweringErrors(&error)) {
        say("failed " + error.toUtf8());
        return 3;
    }

    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, &app, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            say("box " + box->text().toUtf8());
            box->accept();
        }
    });
    boxes.start(20);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) != 1 || c == 'q') {
            input.setEnabled(false);
            window.window()->close();
        } else if (c == 's') {
            const LogView* log = window.log();
            say(QByteArray("status ") + QByteArray::number(log->lineCount()) + ' ' +
                QByteArray::number(int(log->isFull())) + ' ' +
                QByteArray::number(qulonglong(log->unloggedBytes())));
        }
    });
    say("open " + QByteArray::number(qlonglong(vmSizeKb())));
    app.exec();
    return 0;
}
