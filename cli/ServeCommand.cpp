#include "ServeCommand.h"

#include "DevicePlayer.h"
#include "Failure.h"
#include "Finish.h"
#include "LogWriter.h"
#include "PortOpening.h"

#include "InputFile.h"
#include "PseudoTerminal.h"
#include "SerialExceptions.h"
#include "TSerialPort.h"
#include "TerminationSignals.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <new>

namespace {

// Answers waiting for the far end beyond this stop the reading of frames until it takes them.
constexpr qsizetype MostAnswersWaiting = 64 * 1024;
constexpr qsizetype ReadBlock = 1 << 16;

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

// The device on a pseudo-terminal of its own, for a port (the window's) on the far end.
int serveOnPseudoTerminal(const ServeOptions& options, std::int32_t rate, Replies replies,
                          LogWriter& log) {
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

    bool reading = true;
    QTimer silence;
    DevicePlayer player(std::move(replies), log, [&](const std::vector<std::uint8_t>& bytes) {
        pty.write(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        // The line's own back-pressure: no more frames are read while the answers wait.
        if (reading && pty.pendingBytes() > MostAnswersWaiting) {
            reading = false;
            pty.setReading(false);
        }
        return true; // queued: the pseudo-terminal's own queue holds it until taken
    });
    QObject::connect(&pty, &PseudoTerminal::bytesTaken, &pty, [&] {
        if (!reading && pty.pendingBytes() <= MostAnswersWaiting / 2) {
            reading = true;
            pty.setReading(true);
            if (player.partial())
                silence.start();
        }
    });
    silence.setSingleShot(true);
    silence.setInterval(DevicePlayer::silenceMs(rate));
    const auto take = [&] {
        // A block at a time: answers to a flood of frames wait no more than one block's worth
        // beyond the limit before the reading stops.
        const QByteArray got = pty.read(ReadBlock);
        if (got.isEmpty())
            return false;
        Finish::guarded(
            [&] { player.received(std::vector<std::uint8_t>(got.begin(), got.end())); });
        return true;
    };
    QObject::connect(&pty, &PseudoTerminal::readyRead, &pty, [&] {
        if (take() && player.partial())
            silence.start();
    });
    QObject::connect(&silence, &QTimer::timeout, &pty, [&] {
        if (!reading)
            return; // the line is held up by this side, not silent
        // Bytes that came meanwhile but were not yet read belong to the frame.
        if (take()) {
            if (player.partial())
                silence.start();
            return;
        }
        Finish::guarded([&] { player.silence(); });
    });
    return Finish::runUntilFinished();
}

// The device on a port, for a controller's program on the other end of a cable.
int serveOnPort(const CommonOptions& common, Replies replies, LogWriter& log) {
    const std::unique_ptr<TSerialPort> port = openPort(common, "serve");
    DevicePlayer player(std::move(replies), log, [&](const std::vector<std::uint8_t>& bytes) {
        // An answer goes whole or not at all, as a frame does.
        if (port->state() == TSerialPort::State::Open && port->OutFree() < int(bytes.size()))
            return false;
        for (const std::uint8_t byte : bytes)
            port->SendByte(byte);
        return true;
    });
    // While an answer waits for room, what the far end sends stays in the port: its receive
    // buffer fills and the line holds the far end up. The bytes left there are fetched once the
    // answer is out, since no notification comes for them until more arrive.
    bool leftInPort = false;
    QTimer retry;
    retry.setInterval(1);
    const auto fetchLeft = [&] {
        std::vector<std::uint8_t> bytes;
        try {
            while (port->state() == TSerialPort::State::Open &&
                   bytes.size() < std::size_t(TSerialPort::ReceiveBufferSize))
                bytes.push_back(port->ReceiveByte());
        } catch (const EBufferIsEmpty&) {
        }
        return bytes;
    };
    // The port hands bytes in groups as they come; a group after a silence starts anew.
    const int silenceMs = DevicePlayer::silenceMs(port->Baud());
    QElapsedTimer sinceLast;
    sinceLast.start();
    QTimer silence;
    silence.setSingleShot(true);
    const auto played = [&] {
        if (player.waiting()) {
            retry.start();
            return;
        }
        retry.stop();
        if (player.partial())
            silence.start(silenceMs);
    };
    QObject::connect(&retry, &QTimer::timeout, port.get(), [&] {
        Finish::guarded([&] {
            player.retry();
            if (!player.waiting() && leftInPort) {
                leftInPort = false;
                const std::vector<std::uint8_t> bytes = fetchLeft();
                if (!bytes.empty()) {
                    sinceLast.restart(); // they came for the player only now
                    player.received(bytes);
                }
            }
        });
        played();
    });
    QObject::connect(&silence, &QTimer::timeout, port.get(), [&] {
        if (player.waiting())
            return; // the line is held up by this side, not silent
        const qint64 quietMs = sinceLast.elapsed();
        if (quietMs < silenceMs) {
            silence.start(int(silenceMs - quietMs));
            return;
        }
        Finish::guarded([&] { player.silence(); });
    });
    QObject::connect(port.get(), &TSerialPort::TriggerAvail, port.get(),
                     [&](TSerialPort*, quint16 count) {
                         sinceLast.restart();
                         if (player.waiting()) {
                             leftInPort = true;
                             return;
                         }
                         Finish::guarded([&] {
                             std::vector<std::uint8_t> bytes(count);
                             for (std::uint8_t& byte : bytes)
                                 byte = port->ReceiveByte();
                             player.received(bytes);
                         });
                         played();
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
    return options.pty ? serveOnPseudoTerminal(options, lineRate(common), std::move(replies), log)
                       : serveOnPort(common, std::move(replies), log);
}
