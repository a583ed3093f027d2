#include "SessionCommand.h"

#include "Exchange.h"
#include "Failure.h"
#include "Finish.h"
#include "LogWriter.h"
#include "PortOpening.h"
#include "RequestReader.h"
#include "Session.h"
#include "SessionAnswers.h"

#include "InputFile.h"

int sessionCommand(const CommonOptions& common, const OptionValues& options) {
    // The requests come on standard input: no operands.
    if (!options.operands().isEmpty())
        unknownArgument("session", options.operands().first());

    QString error;
    std::unique_ptr<InputFile> input = InputFile::open(QStringLiteral("-"), &error);
    if (!input)
        throw Failure::usage(QStringLiteral("session: cannot read standard input: %1").arg(error));

    // In text the exchange's own lines and the answers share standard output, as a person
    // reads them; in JSON standard output has the answers alone, one for each request, and the
    // log file the exchange's records.
    LogWriter log(common.json, common.logFile,
                  common.json ? LogWriter::Shown::FileOnly : LogWriter::Shown::OnStandardOutput);
    LogWriter jsonOut(true, QString());
    SessionAnswers answers(common.json, log, jsonOut);

    std::unique_ptr<TSerialPort> port = openPort(common, "session", &log);
    Exchange exchange(*port, log);
    RequestReader reader(std::move(input));
    Session session(*port, exchange, answers, reader);
    session.start();
    const int status = Finish::runUntilFinished();
    // The port is closed (and its holds released) before a close request is answered: a
    // program that reads the answer may open the port itself at once.
    port.reset();
    if (session.closeAsked())
        answers.closed(session.closeId());
    return status;
}
