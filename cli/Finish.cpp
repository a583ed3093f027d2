#include "Finish.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

bool g_finishing = false;
int g_status = ExitStatus::Success;

} // namespace

namespace Finish {

void with(int status) {
    if (g_finishing)
        return;
    g_finishing = true;
    g_status = status;
    QCoreApplication::exit(status);
}

void withError(int status, const QString& message) {
    if (g_finishing)
        return;
    printError(message);
    with(status);
}

bool isFinishing() {
    return g_finishing;
}

int runUntilFinished() {
    if (!g_finishing)
        QCoreApplication::exec();
    return g_status;
}

void printError(const QString& message) {
    QString line = message;
    line.replace('\n', ' ');
    std::fprintf(stderr, "zeltorctl: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace Finish
