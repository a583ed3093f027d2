#include "RunCommand.h"

#include "Exchange.h"
#include "Failure.h"
#include "Finish.h"
#include "LogWriter.h"
#include "PortOpening.h"
#include "ScriptRunner.h"

#include "InputFile.h"

int runCommand(const CommonOptions& common, const OptionValues& options) {
    QString scriptPath;
    for (const QString& operand : options.operands()) {
        if (scriptPath.isEmpty())
            scriptPath = operand;
        else
            unknownArgument("run", operand);
    }
    if (scriptPath.isEmpty())
        throw Failure::usage("run: no script given (a file, or - for standard input)");

    QString error;
    const std::unique_ptr<InputFile> file = InputFile::open(scriptPath, &error);
    if (!file)
        throw Failure::usage(QStringLiteral("run: cannot read %1: %2").arg(scriptPath, error));
    const QString name = scriptPath == "-" ? QStringLiteral("<stdin>") : scriptPath;
    Script script = Script::read(name, *file);

    LogWriter log(common.json, common.logFile);
    const std::unique_ptr<TSerialPort> port = openPort(common, "run");
    Exchange exchange(*port, log);
    ScriptRunner runner(name, port->portDirectory().portName(port->ComNumber()), std::move(script),
                        exchange, log);
    runner.start();
    return Finish::runUntilFinished();
}
