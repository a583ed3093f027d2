// zeltorctl: the front panel's frame exchange without a window, for scripts, test rigs and
// trying the panel without hardware.

#include "Arguments.h"
#include "BridgeCommand.h"
#include "ExitStatus.h"
#include "Failure.h"
#include "Finish.h"
#include "Help.h"
#include "PortsCommand.h"
#include "RunCommand.h"
#include "SendCommand.h"
#include "ServeCommand.h"
#include "SessionCommand.h"

#include "OutputFile.h"
#include "TerminationSignals.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// The help and the version are listings: a reader that stops early (`| head -1`) has what it
// wanted, so a closed pipe ends them quietly with status 0.
int printListing(const QByteArray& text) {
    QString error;
    switch (
        OutputFile::standardOutput()->write(text.constData(), std::size_t(text.size()), &error)) {
    case OutputFile::Result::Written:
    case OutputFile::Result::Closed:
        return ExitStatus::Success;
    case OutputFile::Result::Interrupted:
        return ExitStatus::forSignal(TerminationSignals::pending());
    case OutputFile::Result::Failed:
        break;
    }
    Finish::printError(QStringLiteral("cannot write standard output: %1").arg(error));
    return ExitStatus::OutputFailed;
}

} // namespace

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
        if (invocation.version)
            return printListing(QByteArrayLiteral("zeltorctl " ZELTORCTL_VERSION "\n"));
        if (invocation.help)
            return printListing(helpText(invocation.command).toLocal8Bit());
        if (invocation.command == "ports")
            return portsCommand(invocation.common, invocation.options);
        if (invocation.command == "send")
            return sendCommand(invocation.common, invocation.options);
        if (invocation.command == "run")
            return runCommand(invocation.common, invocation.options);
        if (invocation.command == "session")
            return sessionCommand(invocation.common, invocation.options);
        if (invocation.command == "bridge")
            return bridgeCommand(invocation.common, invocation.options);
        return serveCommand(invocation.common, invocation.options);
    } catch (...) {
        // Memory that ran out is caught too, not left to abort the program: what the run holds
        // (a port, a link) is let go.
        const Finish::Reason reason = Finish::reasonOfCurrentException();
        if (!reason.message.isEmpty())
            Finish::printError(reason.message);
        return reason.status;
    }
}
