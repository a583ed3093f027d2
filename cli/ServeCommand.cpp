#include "ServeCommand.h"

#include "Failure.h"
#include "LogWriter.h"
#include "PortOpening.h"
#include "PortSide.h"
#include "PtySide.h"
#include "ServeListener.h"

#include "InputFile.h"
#include "PseudoTerminal.h"
#include "TerminationSignals.h"

#include <memory>
#include <new>

namespace {

constexpr qsizetype ReadBlock = 1 << 16;

struct ServeOptions {
    QString repliesFile;
    bool pty = false;
    QString link;
    QString listen; // a URL: the device on a TCP port
    bool paced = false;
    DevicePlayer::Faults faults;
};

ServeOptions parse(const OptionValues& values) {
    if (!values.operands().isEmpty())
        unknownArgument("serve", values.operands().first());
    ServeOptions options;
    options.repliesFile = values.text("replies");
    options.pty = values.has("pty");
    options.link = values.text("link");
    options.listen = values.text("listen");
    options.paced = values.has("paced");
    options.faults.corruptEvery = unsigned(values.number("corrupt", 0));
    options.faults.dropEvery = unsigned(values.number("drop", 0));
    options.faults.stray = values.has("stray");
    if (!options.link.isEmpty() && !options.pty)
        throw Failure::usage("serve: --link goes with --pty");
    if (options.paced && !options.pty)
        throw Failure::usage("serve: --paced goes with --pty (a port keeps its own pace)");
    // Asking for what the host does not have is a wrong command line here.
    if (QString why; options.pty && !PseudoTerminal::hostHasThem(&why))
        throw Failure::usage(QStringLiteral("serve --pty: %1").arg(why));
    return options;
}

Replies readReplies(const QString& path) {
    if (path.isEmpty())
        return Replies::echo();
    QString error;
    const std::unique_ptr<InputFile> file = InputFile::open(path, &error);
    if (!file)
        throw Failure::usage(QStringLiteral("serve: cannot read %1: %2").arg(path, error));
    QByteArray text;
    try {
        for (;;) {
            const qsizetype size = text.size();
            text.resize(size + ReadBlock);
            std::size_t got = 0;
            const InputFile::Result result =
                file->read(text.data() + size, std::size_t(ReadBlock), &got, &error);
            text.resize(size + qsizetype(got));
            if (result == InputFile::Result::End)
                break;
            if (result == InputFile::Result::Interrupted)
                throw Failure::signal(TerminationSignals::pending());
            if (result == InputFile::Result::Failed)
                throw Failure::usage(QStringLiteral("serve: cannot read %1: %2").arg(path, error));
        }
        return Replies::read(path, text);
    } catch (const std::bad_alloc&) {
        text = QByteArray();
        throw Failure::usage(QStringLiteral("serve: %1: too large to hold in memory").arg(path));
    }
}

// The line's rate in bits per second, as --baud gives it.
std::int32_t lineRate(const CommonOptions& common) {
    return common.baud;
}

} // namespace

int serveCommand(const CommonOptions& common, const OptionValues& values) {
    const ServeOptions options = parse(values);
    if (options.pty && !common.port.isEmpty())
        throw Failure::usage("serve: --pty opens its own port; it goes without --port");
    if (!options.listen.isEmpty() && (options.pty || !common.port.isEmpty()))
        throw Failure::usage(
            "serve: --listen serves on a TCP port; it goes without --pty and --port");
    Replies replies = readReplies(options.repliesFile);
    LogWriter log(common);
    if (!options.listen.isEmpty())
        return serveOnListener(options.listen, lineRate(common), std::move(replies), log,
                               options.faults);
    if (options.pty) {
        PtySide line({options.link, options.paced, options.faults}, lineRate(common),
                     std::move(replies), log);
        return line.run();
    }
    PortSide line(openPort(common, "serve", &log), std::move(replies), log, options.faults);
    return line.run();
}
