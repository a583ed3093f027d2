#include "PortOpening.h"

#include "Failure.h"
#include "Finish.h"

#include "SerialExceptions.h"
#include "RateText.h"

#include <QRegularExpression>

namespace {

// A path stands in the port table as one entry of its own; its number is never shown.
constexpr quint16 PathPortNumber = 1;

// The serial core names a port "COMn (device)"; a path given as the port is named as given.
QString portText(const Exception& error, const QString& name) {
    QString text = QString::fromStdString(error.what());
    if (const auto* held = dynamic_cast<const EAlreadyOpen*>(&error);
        held && !held->holder().empty())
        text = QString::fromStdString(held->holder());
    text.replace(QRegularExpression(QStringLiteral("COM%1 \\([^)]*\\)").arg(PathPortNumber)), name);
    return text;
}

std::optional<quint16> comNumber(const QString& port) {
    static const QRegularExpression com(QStringLiteral("^COM(\\d+)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(port);
    if (!match.hasMatch())
        return std::nullopt;
    return quint16(qMin(match.captured(1).toUInt(), 65535u));
}

} // namespace

QString portName(const CommonOptions& options) {
    if (const std::optional<quint16> number = comNumber(options.port)) {
        const QString device = HostPortDirectory().devicePath(*number);
        return QStringLiteral("COM%1 (%2)").arg(*number).arg(device);
    }
    return options.port;
}

std::unique_ptr<TSerialPort> openPort(const CommonOptions& options, const QString& command) {
    if (options.port.isEmpty())
        throw Failure::usage(
            QStringLiteral("%1: no port given (--port COMn or --port PATH)").arg(command));

    auto port = std::make_unique<TSerialPort>();
    const std::optional<quint16> number = comNumber(options.port);
    if (number) {
        if (*number < PortDirectory::FirstPort || *number > PortDirectory::LastPort)
            throw Failure::usage(
                QStringLiteral("no port %1: the ports are COM1 to COM50").arg(options.port));
        port->setComNumber(*number);
    } else {
        port->setPortDirectory(std::make_shared<MappedPortDirectory>(
            std::map<quint16, QString>{{PathPortNumber, options.port}}));
        port->setComNumber(PathPortNumber);
    }
    port->setPromptForPort(false);
    port->setAutoOpen(false);
    port->setBaud(RateText::rate(options.baud.toStdU16String()));

    const QString name = portName(options);
    try {
        port->setOpen(true);
    } catch (const EAlreadyOpen& error) {
        // "COMn (device) is in use by process 1234 (minicom), which ..." where the host tells.
        const QString holder = error.holder().empty()
                                   ? QStringLiteral("%1 is in use by another program").arg(name)
                                   : portText(error, name);
        throw Failure::port(QStringLiteral("Com port already open! %1").arg(holder));
    } catch (const EBadId& error) {
        throw Failure::port(
            QStringLiteral("%1: %2").arg(name, QString::fromStdString(error.what())));
    } catch (const Exception& error) {
        // The permission text names the device and the group already.
        throw Failure::port(portText(error, name));
    }
    // The port has closed itself already (unplugged, far end gone): nothing more will come.
    QObject::connect(port.get(), &TSerialPort::PortLost, port.get(), [name](const QString&) {
        Finish::withError(ExitStatus::PortError, QStringLiteral("%1 was disconnected").arg(name));
    });
    return port;
}
