#include "ServeCommand.h"

#include "DevicePlayer.h"
#include "Failure.h"
#include "Finish.h"
#include "LogWriter.h"
#include "PortOpening.h"

#include "PseudoTerminal.h"
#include "SerialExceptions.h"
#include "TSerialPort.h"

#include <QFile>

#include <memory>

namespace {

struct ServeOptions {
    QString repliesFile;
    bool pty = false;
    QString link;
};

ServeOptions parse(const QStringList& arguments) {
    ServeOptions options;
    for (int at = 0; at < arguments.size(); ++at) {
        const QString& argument = arguments[at];
        if (Option::is(argument, "--replies"))
            options.repliesFile = Option::value(arguments, at, "--replies");
        else if (argument == "--pty")
            options.pty = true;
        else if (Option::is(argument, "--link"))
            options.link = Option::value(arguments, at, "--link");
        else
            Option::unknown("serve", argument);
    }
    if (!options.link.isEmpty() && !options.pty)
        throw Failure::usage("serve: --link goes with --pty");
    return options;
}

Replies readReplies(const QString& path) {
    if (path.isEmpty())
        return Replies::echo();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure::usage(
            QStringLiteral("serve: cannot read %1: %2").arg(path, file.errorString()));
    return Replies::read(path, file.readAll());
}

// The device on a pseudo-terminal of its own, for a port (the window's) on the far end.
int serveOnPseudoTerminal(const ServeOptions& options, Replies replies, LogWriter& log) {
    PseudoTerminal pty;
    QString error;
    if (!pty.open(&error))
        throw Failure::port(QStringLiteral("serve: no pseudo-terminal: %1").arg(error));
    // Started through sudo (for a link in /dev): the far end is for the operator who asked.
    bool sudoUser = false;
    bool sudoGroup = false;
    const quint32 userId = qEnvironmentVariable("SUDO_UID").toUInt(&sudoUser);
    const quint32 groupId = qEnvironmentVariable("SUDO_GID").toUInt(&sudoGroup);
    if (sudoUser && sudoGroup && !pty.handOver(userId, groupId, &error))
        throw Failure::port(QStringLiteral("serve: %1").arg(error));
    if (!options.link.isEmpty() && !pty.linkAt(options.link, &error))
        throw Failure::port(QStringLiteral("serve: %1").arg(error));
    log.note("pty", "far end", pty.farEndPath());
    if (!pty.linkPath().isEmpty())
        log.note("link", "linked at", pty.linkPath());

    DevicePlayer player(std::move(replies), log, [&pty](const std::vector<std::uint8_t>& bytes) {
        pty.write(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    });
    QObject::connect(&pty, &PseudoTerminal::readyRead, &pty, [&] {
        const QByteArray got = pty.readAll();
        if (got.isEmpty())
            return;
        Finish::guarded(
            [&] { player.received(std::vector<std::uint8_t>(got.begin(), got.end())); });
    });
    return Finish::runUntilFinished();
}

// The device on a port, for a controller's program on the other end of a cable.
int serveOnPort(const CommonOptions& common, Replies replies, LogWriter& log) {
    const std::unique_ptr<TSerialPort> port = openPort(common, "serve");
    DevicePlayer player(std::move(replies), log, [&port](const std::vector<std::uint8_t>& bytes) {
        // An answer goes whole or not at all, as a frame does.
        if (port->state() == TSerialPort::State::Open && port->OutFree() < int(bytes.size()))
            throw EOutputBufferTooSmall();
        for (const std::uint8_t byte : bytes)
            port->SendByte(byte);
    });
    QObject::connect(port.get(), &TSerialPort::TriggerAvail, port.get(),
                     [&](TSerialPort*, quint16 count) {
                         Finish::guarded([&] {
                             std::vector<std::uint8_t> bytes(count);
                             for (std::uint8_t& byte : bytes)
                                 byte = port->ReceiveByte();
                             player.received(bytes);
                         });
                     });
    return Finish::runUntilFinished();
}

} // namespace

int serveCommand(const CommonOptions& common, const QStringList& arguments) {
    const ServeOptions options = parse(arguments);
    if (options.pty && !common.port.isEmpty())
        throw Failure::usage("serve: --pty opens its own port; it goes without --port");
    Replies replies = readReplies(options.repliesFile);
    LogWriter log(common.json, common.logFile);
    return options.pty ? serveOnPseudoTerminal(options, std::move(replies), log)
                       : serveOnPort(common, std::move(replies), log);
}
