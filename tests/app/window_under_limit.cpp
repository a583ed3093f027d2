// The window as the program runs it, on a port mapped to the path given, for tests that run it
// in a process of its own (under a memory limit). It opens the port, then reports on stdout:
//   "start <VmSize kB> <VmData kB>"   before anything else
//   "open <VmSize kB> <VmData kB> <budget bytes>"  the port is open; the log's budget (0: none)
//   "box <text>"            a modal box showed (it is answered with OK)
//   "status <lines> <full> <unlogged bytes>"   on "s" from stdin
//   "selected <characters>"  on "a" from stdin: a click into the log, then Ctrl+A
//   "copied <characters>"    on "c" from stdin: Ctrl+C (what the clipboard holds after)
//   "saved"                  on "w<path>\n" from stdin: Save As from the log's menu, the
//                            dialog given <path>, once the save has returned
// and closes the window, as the operator would, on "q" from stdin.

#include "LogView.h"
#include "LogViewProbe.h"
#include "SaveDialog.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <memory>

#include <cstdio>
#include <unistd.h>

namespace {

// A figure of /proc/self/status in kB ("VmSize:", "VmData:").
long statusKb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toLong();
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
    say("start " + QByteArray::number(qlonglong(statusKb("VmSize:"))) + ' ' +
        QByteArray::number(qlonglong(statusKb("VmData:"))));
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

    QString savePath; // the file the next save dialog is given
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, &app, [&savePath] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
            say("box " + box->text().toUtf8());
            box->accept();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal);
                   dialog && dialog->isVisible() && !savePath.isEmpty()) {
            chooseInSaveDialog(dialog, savePath);
        }
    });
    boxes.start(20);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray typedPath;
    bool readingPath = false;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c = 0;
        if (readingPath && ::read(STDIN_FILENO, &c, 1) == 1) {
            if (c != '\n') {
                typedPath += c;
                return;
            }
            readingPath = false;
            savePath = QFile::decodeName(typedPath);
            typedPath.clear();
            std::fprintf(stderr, "saving to %s\n", qPrintable(savePath));
            std::unique_ptr<QMenu> menu(LogViewProbe(window.log()).createStandardContextMenu());
            menu->findChild<QAction*>(QStringLiteral("save-as"))->trigger();
            QCoreApplication::processEvents(); // the save runs once the menu's action returned
            savePath.clear();
            say("saved");
            return;
        }
        if (::read(STDIN_FILENO, &c, 1) != 1 || c == 'q') {
            input.setEnabled(false);
            window.window()->close();
        } else if (c == 's') {
            const LogView* log = window.log();
            say(QByteArray("status ") + QByteArray::number(log->lineCount()) + ' ' +
                QByteArray::number(int(LogViewProbe(log).isFull())) + ' ' +
                QByteArray::number(qulonglong(LogViewProbe(log).unloggedBytes())));
        } else if (c == 'a') {
            LogView* log = window.log();
            QTest::mouseClick(log->viewport(), Qt::LeftButton);
            QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
            say("selected " + QByteArray::number(LogViewProbe(log).selectionEnd() -
                                                 LogViewProbe(log).selectionStart()));
        } else if (c == 'c') {
            QTest::keyClick(window.log(), Qt::Key_C, Qt::ControlModifier);
            say("copied " + QByteArray::number(QGuiApplication::clipboard()->text().size()));
        } else if (c == 'w') {
            readingPath = true;
        }
    });
    say("open " + QByteArray::number(qlonglong(statusKb("VmSize:"))) + ' ' +
        QByteArray::number(qlonglong(statusKb("VmData:"))) + ' ' +
        QByteArray::number(qulonglong(LogViewProbe(window.log()).limitBytes())));
    app.exec();
    return 0;
}
