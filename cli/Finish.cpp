#include "Finish.h"

#include "Failure.h"

#include "Exception.h"
#include "OutputFile.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

namespace {

bool g_finishing = false;
int g_status = ExitStatus::Success;
// Each writer that holds lines, in the order they came.
std::vector<std::pair<const void*, std::function<void()>>> g_pendingOutput;
bool g_writingPending = false;

} // namespace

namespace Finish {

void with(int status) {
    if (g_finishing)
        return;
    // A held line that cannot be written ends the run first, with its own status.
    writePendingOutput();
    if (g_finishing)
        return;
    g_finishing = true;
    g_status = status;
    QCoreApplication::exit(status);
}

void withError(int status, const QString& message) {
    if (g_finishing)
        return;
    if (!message.isEmpty())
        printError(message);
    with(status);
}

bool isFinishing() {
    return g_finishing;
}

int status() {
    return g_status;
}

int runUntilFinished() {
    if (!g_finishing)
        QCoreApplication::exec();
    writePendingOutput(); // what the last turn printed
    return g_status;
}

void holdOutput(const void* owner, std::function<void()> write) {
    g_pendingOutput.emplace_back(owner, std::move(write));
}

void releaseOutput(const void* owner) {
    g_pendingOutput.erase(std::remove_if(g_pendingOutput.begin(), g_pendingOutput.end(),
                                         [owner](const auto& held) { return held.first == owner; }),
                          g_pendingOutput.end());
}

void writePendingOutput() {
    // A write that fails tells so through withError, which comes back here: once is enough.
    if (g_writingPending)
        return;
    g_writingPending = true;
    for (std::size_t i = 0; i < g_pendingOutput.size(); ++i)
        g_pendingOutput[i].second();
    g_writingPending = false;
}

Reason reasonOfCurrentException() {
    try {
        throw;
    } catch (const Failure& failure) {
        return {failure.status(), failure.message()};
    } catch (const Exception& error) {
        return {ExitStatus::PortError, QString::fromStdString(error.what())};
    } catch (const std::bad_alloc&) {
        return {ExitStatus::OutOfMemory, QStringLiteral("out of memory")};
    }
}

void printError(const QString& message) {
    QString text = QStringLiteral("zeltorctl: ");
    for (const QChar c : message) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            text += c;
    }
    // Through the host's own writer: a console shows the message as text (a path with accents
    // as typed), a pipe or a file takes UTF-8. A message that cannot be written has nowhere else
    // to go.
    writePendingOutput(); // the lines printed before the message come before it
    const QByteArray line = text.toUtf8() + '\n';
    QString unwritten;
    OutputFile::standardError()->write(line.constData(), std::size_t(line.size()), &unwritten);
}

} // namespace Finish
