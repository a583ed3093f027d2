// zeltorctl: the front panel's frame exchange without a window, for scripts, test rigs and
// trying the panel without hardware.

#include "Arguments.h"
#include "ExitStatus.h"
#include "Failure.h"
#include "Finish.h"
#include "Help.h"
#include "PortsCommand.h"
#include "RunCommand.h"
#include "SendCommand.h"
#include "ServeCommand.h"

#include "Exception.h"
#include "OutputFile.h"
#include "TerminationSignals.h"

#include <QCoreApplication>

#include <cstdio>
#include <new>

int main(int argc, char* argv[]) {
    // A closed pipe is a failed write (74) in every phase, also while a script is still read.
    OutputFile::failWritesInsteadOfSignals();
    // A run waits on a few handles and one timer, once an exchange: Qt's own event dispatcher
    // serves a wake-up with less work than GLib's, which nothing here needs. Programs this one
    // starts see the environment as it was.
    const bool glibChosen = qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (!glibChosen)
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    if (!glibChosen)
        qunsetenv("QT_NO_GLIB");
    QCoreApplication::setApplicationName(QStringLiteral("zeltorctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZELTORCTL_VERSION));

    // Ctrl+C, kill and hang-up end the run as its own end would: the port closed and released,
    // a pseudo-terminal's link removed, every line written.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &application,
                     [](int number) { Finish::with(ExitStatus::forSignal(number)); });

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    try {
        const Invocation invocation = parseArguments(arguments);
        if (invocation.version) {
            std::printf("zeltorctl %s\n", ZELTORCTL_VERSION);
            return ExitStatus::Success;
        }
        if (invocation.help) {
            const QString text = helpText(invocation.command);
            std::fputs(text.toLocal8Bit().constData(), stdout);
            return ExitStatus::Success;
        }
        if (invocation.command == "ports")
            return portsCommand(invocation.common, invocation.rest);
        if (invocation.command == "send")
            return sendCommand(invocation.common, invocation.rest);
        if (invocation.command == "run")
            return runCommand(invocation.common, invocation.rest);
        return serveCommand(invocation.common, invocation.rest);
    } catch (const Failure& failure) {
        if (!failure.message().isEmpty())
            Finish::printError(failure.message());
        return failure.status();
    } catch (const Exception& error) {
        Finish::printError(QString::fromStdString(error.what()));
        return ExitStatus::PortError;
    } catch (const std::bad_alloc&) {
        // Caught, not left to abort the program: what the run holds (a port, a link) is let go.
        Finish::printError(Finish::outOfMemory());
        return ExitStatus::OutOfMemory;
    }
}
