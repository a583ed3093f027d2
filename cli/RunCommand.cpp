#include "RunCommand.h"

#include "Exchange.h"
#include "Failure.h"
#include "Finish.h"
#include "LogWriter.h"
#include "PortOpening.h"
#include "ScriptRunner.h"

#include <QFile>

int runCommand(const CommonOptions& common, const QStringList& arguments) {
    QString scriptPath;
    for (int at = 0; at < arguments.size(); ++at) {
        // run takes no options of its own: every argument left is an operand.
        if (scriptPath.isEmpty())
            scriptPath = arguments[at];
        else
            Option::unknown("run", arguments[at]);
    }
    if (scriptPath.isEmpty())
        throw Failure::usage("run: no script given (a file, or - for standard input)");

    QFile file;
    const bool standardInput = scriptPath == "-";
    const bool opened = standardInput
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(scriptPath), file.open(QIODevice::ReadOnly));
    if (!opened)
        throw Failure::usage(
            QStringLiteral("run: cannot read %1: %2").arg(scriptPath, file.errorString()));
    const QString name = standardInput ? QStringLiteral("<stdin>") : scriptPath;
    std::vector<ScriptStep> steps = readScript(name, file.readAll());

    LogWriter log(common.json, common.logFile);
    const std::unique_ptr<TSerialPort> port = openPort(common, "run");
    Exchange exchange(*port, log);
    ScriptRunner runner(name, std::move(steps), exchange);
    runner.start();
    return Finish::runUntilFinished();
}
