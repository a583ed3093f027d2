#include "ServeCommand.h"

#include "DevicePlayer.h"
#include "Failure.h"
#include "Finish.h"
#include "LogWriter.h"
#include "PortOpening.h"
#include "ServeListener.h"

#include "InputFile.h"
#include "PseudoTerminal.h"
#include "SerialExceptions.h"
#include "TSerialPort.h"
#include "TerminationSignals.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <deque>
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
    QString listen; // a URL: the device on a TCP port
};

ServeOptions parse(const OptionValues& values) {
    if (!values.operands().isEmpty())
        unknownArgument("serve", values.operands().first());
    ServeOptions options;
    options.repliesFile = values.text("replies");
    options.pty = values.has("pty");
    options.link = values.text("link");
    options.listen = values.text("listen");
    if (!options.link.isEmpty() && !options.pty)
        throw Failure::usage("serve: --link goes with --pty");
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

    DevicePlayer player(std::move(replies), log, [&](const std::uint8_t* data, std::size_t size) {
        // The line's own back-pressure, looked at before each answer: beyond the limit the
        // answer waits, and no more frames are read until the far end takes what is queued.
        if (pty.pendingBytes() > MostAnswersWaiting)
            return std::size_t(0);
        pty.write(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        return size; // queued: the pseudo-terminal's own queue holds it until taken
    });

    // What the far end sends, in order, and the silences seen between: the line is looked at
    // also while a log line waits for a full standard output, so that a silence is one this side
    // saw, from the last byte read to a look that found nothing, and not the time this side
    // took to get to the bytes. At most a block waits so; beyond it the line holds the far end
    // up. An entry without bytes is a silence.
    std::deque<QByteArray> arrived;
    qsizetype arrivedBytes = 0;
    const int silenceMs = DevicePlayer::silenceMs(rate);
    QElapsedTimer clock;
    clock.start();
    qint64 lastReadMs = 0;
    bool silenceSeen = false; // since the last read
    const auto look = [&] {
        if (player.waiting() || arrivedBytes >= ReadBlock)
            return false; // held up by this side: no silence can be seen
        QByteArray got = pty.read(ReadBlock - arrivedBytes);
        if (got.isEmpty()) {
            if (!silenceSeen && clock.elapsed() - lastReadMs > silenceMs) {
                silenceSeen = true;
                arrived.emplace_back();
            }
            return false;
        }
        lastReadMs = clock.elapsed();
        silenceSeen = false;
        arrivedBytes += got.size();
        arrived.push_back(std::move(got));
        return true;
    };
    log.setWhileWaiting([&] { look(); });
    const auto noLongerWaiting = qScopeGuard([&] { log.setWhileWaiting({}); });

    log.note("pty", "far end", pty.farEndPath());
    if (!pty.linkPath().isEmpty())
        log.note("link", "linked at", pty.linkPath());

    bool reading = true;
    QTimer silence;
    silence.setSingleShot(true);
    // After each step: the line is read while no answer waits, and a partial frame is looked
    // after once a silence would have ended it.
    const auto settle = [&] {
        const bool read = !player.waiting();
        if (read != reading) {
            reading = read;
            pty.setReading(read);
            if (read) {
                // Held up by this side meanwhile: the far end was not silent.
                lastReadMs = clock.elapsed();
                silenceSeen = false;
            }
        }
        if (read && player.partial())
            silence.start(int(std::max<qint64>(0, silenceMs + 1 - (clock.elapsed() - lastReadMs))));
        else
            silence.stop();
    };
    const auto play = [&] {
        Finish::guarded([&] {
            while (!arrived.empty() && !player.waiting()) {
                const QByteArray next = std::move(arrived.front());
                arrived.pop_front();
                arrivedBytes -= next.size();
                if (next.isEmpty())
                    player.silence();
                else
                    player.received(std::vector<std::uint8_t>(next.begin(), next.end()));
            }
        });
        settle();
    };
    QObject::connect(&pty, &PseudoTerminal::readyRead, &pty, [&] {
        look();
        play();
    });
    QObject::connect(&pty, &PseudoTerminal::bytesTaken, &pty, [&] {
        if (!player.waiting() || pty.pendingBytes() > MostAnswersWaiting / 2)
            return;
        Finish::guarded([&] { player.retry(); });
        play();
    });
    QObject::connect(&silence, &QTimer::timeout, &pty, [&] {
        look();
        play();
    });
    return Finish::runUntilFinished();
}

// The device on a port, for a controller's program on the other end of a cable.
int serveOnPort(const CommonOptions& common, Replies replies, LogWriter& log) {
    const std::unique_ptr<TSerialPort> port = openPort(common, "serve");
    DevicePlayer player(std::move(replies), log, [&](const std::uint8_t* data, std::size_t size) {
        // An answer that fits the output buffer goes whole or not at all, as a frame does; a
        // longer one in parts, each once at least half the buffer is free.
        const std::size_t buffer = std::size_t(std::max(port->OutSize(), 1));
        const std::size_t room = port->state() == TSerialPort::State::Open
                                     ? std::size_t(std::max(port->OutFree(), 0))
                                     : size;
        std::size_t part = 0;
        if (size <= buffer)
            part = room >= size ? size : 0;
        else if (room >= (buffer + 1) / 2)
            part = std::min(room, size);
        for (std::size_t i = 0; i < part; ++i)
            port->SendByte(data[i]);
        return part;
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
    // The port hands bytes in groups as they come; a group after a silence starts anew. While a
    // log line waits for a full standard output no group is handed over, so the line is looked
    // at meanwhile: a silence is one this side saw, from the last bytes taken to a look that
    // found nothing come since, and not the time this side took to get to the next bytes. Bytes
    // that came meanwhile wait in the port and its driver; a flood is never silent.
    const int silenceMs = DevicePlayer::silenceMs(port->Baud());
    QElapsedTimer sinceLast;
    sinceLast.start();
    bool silenceSeen = false; // since the last bytes taken
    log.setWhileWaiting([&] {
        if (silenceSeen || player.waiting() || leftInPort || sinceLast.elapsed() <= silenceMs)
            return; // held up by this side, or not silent long enough yet
        const std::optional<qint64> waiting = port->receivedNotRead();
        silenceSeen = waiting && *waiting == 0;
    });
    const auto noLongerWaiting = qScopeGuard([&] { log.setWhileWaiting({}); });
    // Newer bytes are taken: a silence seen before them ends the partial frame first.
    const auto taking = [&] {
        sinceLast.restart();
        if (!silenceSeen)
            return;
        silenceSeen = false;
        player.silence();
    };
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
                    taking(); // they came for the player only now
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
        if (quietMs < silenceMs && !silenceSeen) {
            silence.start(int(silenceMs - quietMs));
            return;
        }
        silenceSeen = false;
        Finish::guarded([&] { player.silence(); });
    });
    QObject::connect(port.get(), &TSerialPort::TriggerAvail, port.get(),
                     [&](TSerialPort*, quint16 count) {
                         if (player.waiting()) {
                             sinceLast.restart();
                             leftInPort = true;
                             return;
                         }
                         Finish::guarded([&] {
                             taking();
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

int serveCommand(const CommonOptions& common, const OptionValues& values) {
    const ServeOptions options = parse(values);
    if (options.pty && !common.port.isEmpty())
        throw Failure::usage("serve: --pty opens its own port; it goes without --port");
    if (!options.listen.isEmpty() && (options.pty || !common.port.isEmpty()))
        throw Failure::usage(
            "serve: --listen serves on a TCP port; it goes without --pty and --port");
    Replies replies = readReplies(options.repliesFile);
    LogWriter log(common.json, common.logFile);
    if (!options.listen.isEmpty())
        return serveOnListener(options.listen, lineRate(common), std::move(replies), log);
    return options.pty ? serveOnPseudoTerminal(options, lineRate(common), std::move(replies), log)
                       : serveOnPort(common, std::move(replies), log);
}
