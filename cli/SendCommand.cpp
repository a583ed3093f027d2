#include "SendCommand.h"

#include "Exchange.h"
#include "Finish.h"
#include "FrameOptions.h"
#include "LogWriter.h"
#include "PortOpening.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

constexpr int DefaultWaitMs = 500;
// Longest wait for the frame to leave when the line is stalled (flow control, a full adapter).
constexpr int DrainTimeoutMs = 2000;

} // namespace

int sendCommand(const CommonOptions& common, const OptionValues& options) {
    if (!options.operands().isEmpty())
        unknownArgument("send", options.operands().first());
    const int waitMs = int(options.number("wait", DefaultWaitMs));
    const FrameTexts frame = FrameOptions::compose(options);

    LogWriter log(common);
    const std::unique_ptr<TSerialPort> port = openPort(common, "send", &log);
    Exchange exchange(*port, log);
    exchange.send(frame);
    QTimer::singleShot(waitMs, qApp, [&exchange] {
        exchange.drain(DrainTimeoutMs);
        Finish::with(ExitStatus::Success);
    });
    const int status = Finish::runUntilFinished();
    log.finishFrames();
    return status;
}
