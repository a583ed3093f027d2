#include "PortOpening.h"

#include "Failure.h"
#include "Finish.h"
#include "HostPortNames.h"
#include "LogWriter.h"
#include "PortLog.h"
#include "PortWait.h"

#include "HostPortDirectory.h"
#include "MappedPortDirectory.h"
#include "RemoteAddress.h"
#include "SerialExceptions.h"
#include "TerminationSignals.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// A path stands in the port table as one entry of its own; its number is never shown.
constexpr quint16 PathPortNumber = 1;

// A port given by its path: messages name it by the path, as given.
class GivenPath : public MappedPortDirectory {
public:
    explicit GivenPath(const QString& path)
        : MappedPortDirectory({{PathPortNumber, path}}) {}
    QString portName(quint16 number) const override { return devicePath(number); }
};

std::optional<quint16> comNumber(const QString& port) {
    static const QRegularExpression com(QStringLiteral("^COM(\\d+)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(port);
    if (!match.hasMatch())
        return std::nullopt;
    return quint16(qMin(match.captured(1).toUInt(), 65535u));
}

// The rate for a port on a serial server. Raw TCP carries no line settings: a rate asked of it
// could never reach the device, so only "keep the device's rate" is one.
std::int32_t remoteRate(const CommonOptions& options) {
    QString why;
    const std::optional<RemoteAddress> address = RemoteAddress::parse(options.port, &why);
    if (!address)
        throw Failure::usage(why);
    if (address->kind == RemoteAddress::Kind::Rfc2217)
        return options.baud;
    if (options.baudGiven && options.baud != 0)
        throw Failure::usage(
            QStringLiteral("--baud %1 cannot reach the device behind %2: raw TCP carries no line "
                           "rate (leave --baud out, give --baud 0, or use rfc2217:// where the "
                           "server offers it)")
                .arg(options.baud)
                .arg(options.port));
    return 0;
}

// The one line for a failed open, by what failed.
Failure openFailure(const Exception& error, const TSerialPort& port, const CommonOptions& options,
                    const QString& name, std::optional<quint16> number, bool remote) {
    const QString what = QString::fromStdString(error.what());
    const auto* held = dynamic_cast<const EAlreadyOpen*>(&error);
    if (remote && held) // the server turned this client away: its own words
        return Failure::port(QStringLiteral("%1 is in use: %2")
                                 .arg(options.port, QString::fromStdString(held->holder())));
    if (held) {
        // "COMn (device) is in use by process 1234 (minicom), which ..." where the host tells.
        const QString holder = held->holder().empty()
                                   ? QStringLiteral("%1 is in use by another program")
                                         .arg(QString::fromStdString(held->portName()))
                                   : QString::fromStdString(held->holder());
        return Failure::port(QStringLiteral("Com port already open! %1").arg(holder));
    }
    if (!remote && dynamic_cast<const EBadId*>(&error)) {
        // What to do next: a bare name that is a device in /dev meant that device; any other
        // name that is no path learns what a port may be.
        QString hint = QStringLiteral("; ");
        if (!number && !options.port.contains(QLatin1Char('/'))) {
            const QString inDev = QStringLiteral("/dev/") + options.port;
            hint = HostPortNames::DevicesInDev && options.port.front().isLetter() &&
                           QFileInfo::exists(inDev)
                       ? QStringLiteral("; did you mean --port %1? ").arg(inDev)
                       : QStringLiteral("; %1; ").arg(HostPortNames::forms());
        }
        return Failure::port(QStringLiteral("%1: %2%3zeltorctl ports lists the present ports")
                                 .arg(QString::fromStdString(error.portName()), what, hint));
    }
    // The texts name the port (a server's by its URL), or the device and the group for a
    // permission; a host's own description of an error ("Invalid file handle") is given the
    // port's name first.
    const QString device = port.portDirectory().devicePath(port.ComNumber());
    const bool named =
        what.contains(options.port, Qt::CaseInsensitive) ||
        what.contains(name, Qt::CaseInsensitive) ||
        (!device.isEmpty() && what.contains(device, Qt::CaseInsensitive)) ||
        (!error.portName().empty() && what.contains(QString::fromStdString(error.portName())));
    return Failure::port(named ? what : QStringLiteral("%1: %2").arg(name, what));
}

// The port as the log's records name it, its device beside it: "COM16", or the path or URL given.
QString logName(const CommonOptions& options, std::optional<quint16> number) {
    return number ? PortDirectory::comLabel(*number) : options.port;
}

} // namespace

QString devicePath(const TSerialPort& port) {
    return port.portDirectory().devicePath(port.ComNumber());
}

std::unique_ptr<TSerialPort> openPort(const CommonOptions& options, const QString& command,
                                      LogWriter* log) {
    if (options.port.isEmpty())
        throw Failure::usage(
            QStringLiteral("%1: no port given (--port COMn, --port PATH or --port URL)")
                .arg(command));

    auto port = std::make_unique<TSerialPort>();
    const bool remote = RemoteAddress::looksRemote(options.port);
    const std::int32_t rate = remote ? remoteRate(options) : options.baud;
    const std::optional<quint16> number = remote ? std::nullopt : comNumber(options.port);
    if (number) {
        if (*number < PortDirectory::FirstPort || *number > HostPortDirectory::highestComNumber())
            throw Failure::usage(QStringLiteral("no port %1: the ports are COM1 to COM%2")
                                     .arg(options.port)
                                     .arg(HostPortDirectory::highestComNumber()));
        port->setComNumber(*number);
    } else {
        port->setPortDirectory(std::make_shared<GivenPath>(options.port));
        port->setComNumber(PathPortNumber);
    }
    port->setPromptForPort(false);
    port->setAutoOpen(false);
    port->setBaud(rate);

    const QString name = port->portDirectory().portName(port->ComNumber());
    if (const int number = TerminationSignals::pending())
        throw Failure::signal(number); // asked to end before the open began
    std::optional<PortWait> wait;
    if (options.waitPortMs > 0) {
        if (remote)
            throw Failure::usage(
                QStringLiteral("%1: --wait-port waits for a device of this machine; %2 is a "
                               "serial server's port")
                    .arg(command, options.port));
        wait.emplace(name, port->portDirectory().devicePath(port->ComNumber()),
                     QDeadlineTimer(options.waitPortMs));
    }
    for (;;) {
        if (wait) {
            if (wait->untilFree() == PortWait::Outcome::Missing)
                throw Failure::port(wait->missingText());
        }
        try {
            port->setOpen(true);
            break;
        } catch (const Exception& error) {
            // A signal ended the open while it waited for a serial server: the run ends with
            // the signal's status, and there is nothing to say.
            if (Finish::isFinishing())
                throw Failure(Finish::status(), QString());
            // Taken or gone again between the look and the open (a board that resets twice,
            // a program quicker to take it): waited for again while there is time.
            const auto* held = dynamic_cast<const EAlreadyOpen*>(&error);
            const bool missing = dynamic_cast<const EBadId*>(&error);
            if (wait && (held || missing) && !wait->expired()) {
                wait->afterRefusal(missing, held && !held->holder().empty()
                                                ? QString::fromStdString(held->holder())
                                                : QStringLiteral("in use by another program"));
                continue;
            }
            Failure failure = openFailure(error, *port, options, name, number, remote);
            if (wait)
                failure = Failure(failure.status(), failure.message() + wait->stillText());
            if (log)
                log->portEvent(LogRecord::PortEvent::Refused, logName(options, number),
                               devicePath(*port), std::nullopt, failure.message());
            throw failure;
        }
    }
    // A signal came while the open waited (a lock file's grace, a serial server's answer): it
    // stopped there, and the run ends with the signal's status, nothing sent.
    if (Finish::isFinishing())
        throw Failure(Finish::status(), QString());
    if (!port->Open())
        throw Failure::port(QStringLiteral("%1: the open was stopped").arg(name));
    // A serial server that keeps its modem lines as they are: said once, and the run goes on.
    QObject::connect(port.get(), &TSerialPort::LineNotice, port.get(),
                     [](const QString& text) { Finish::printError(text); });
    // Its events in the log from now on, told before what they cause.
    if (log)
        (new PortLog(*port, *log, logName(options, number), devicePath(*port)))->opened();
    // The port has closed itself already (unplugged, far end gone): nothing more will come.
    QObject::connect(port.get(), &TSerialPort::PortLost, port.get(), [name](const QString&) {
        Finish::withError(ExitStatus::PortError, QStringLiteral("%1 was disconnected").arg(name));
    });
    return port;
}
