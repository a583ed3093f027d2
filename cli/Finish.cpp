#include "Finish.h"

#include "Failure.h"

#include "Exception.h"
#include "OutputFile.h"

#include <QCoreApplication>

#include <cstdio>
#include <new>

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
    return g_status;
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
    const QByteArray line = text.toUtf8() + '\n';
    QString unwritten;
    OutputFile::standardError()->write(line.constData(), std::size_t(line.size()), &unwritten);
}

} // namespace Finish
