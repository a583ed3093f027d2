/*
 * Carries out one script against a serial port and turns the outcome into the exit status. The
 * script is read and checked whole before the port is opened, so a faulty line stops the run with
 * nothing sent. The runner then plays the steps inside the event loop, and the report it fills is
 * read only after that loop has returned.
 */
#include "RunCommand.h"

#include "Exchange.h"
#include "Failure.h"
#include "Finish.h"
#include "LogWriter.h"
#include "PortOpening.h"
#include "ScriptReport.h"
#include "ScriptRunner.h"

#include "InputFile.h"
#include "ReplacingFile.h"

#include <QElapsedTimer>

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

    // The report's file is taken before anything is sent: a name it may not replace is a
    // mistake of the command line.
    std::unique_ptr<ReplacingFile> junit;
    const QString junitPath = options.text("junit");
    if (options.has("junit")) {
        junit = std::make_unique<ReplacingFile>(junitPath);
        if (!junit->open())
            throw Failure::usage(
                QStringLiteral("run: --junit %1: %2").arg(junitPath, junit->errorString()));
    }

    QString error;
    const std::unique_ptr<InputFile> file = InputFile::open(scriptPath, &error);
    if (!file)
        throw Failure::usage(QStringLiteral("run: cannot read %1: %2").arg(scriptPath, error));
    // Script::read puts this name before the line number of a fault: a bad third line from
    // standard input is told as "<stdin>:3: ...".
    const QString name = scriptPath == "-" ? QStringLiteral("<stdin>") : scriptPath;
    Script script = Script::read(name, *file);

    LogWriter log(common);
    const bool keepGoing = options.has("keep-going");
    ScriptReport report(name);
    QElapsedTimer clock;
    // Started before the port is opened, so the time given to the JUnit report includes the
    // opening.
    clock.start();
    const std::unique_ptr<TSerialPort> port = openPort(common, "run", &log);
    const QString portName = port->portDirectory().portName(port->ComNumber());
    Exchange exchange(*port, log);
    // The script is moved into the runner and must not be used here afterwards.
    ScriptRunner runner(name, portName, std::move(script), exchange, log);
    runner.setKeepGoing(keepGoing);
    if (keepGoing || junit)
        runner.setReport(&report);
    runner.start();
    int status = Finish::runUntilFinished();
    runner.endReport();
    log.finishFrames();
    // The summary of a script that ran to its end; a run cut short has said why.
    if (keepGoing && (status == ExitStatus::Success || status == ExitStatus::ExpectationFailed))
        report.print(log, common.json);
    if (junit) {
        const QByteArray xml = report.junit(clock.elapsed(), portName);
        if (!junit->write(xml.constData(), std::size_t(xml.size())) || !junit->commit()) {
            Finish::printError(QStringLiteral("run: cannot write the JUnit report %1: %2")
                                   .arg(junitPath, junit->errorString()));
            // Only a success gives way to OutputFailed: a run that ended with ExpectationFailed
            // keeps that status even when the report cannot be written.
            if (status == ExitStatus::Success)
                status = ExitStatus::OutputFailed;
        }
    }
    return status;
}
