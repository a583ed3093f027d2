/*
 * Recognises a remote port's URL, takes it apart into kind, host and port, and puts host and port
 * together again for messages. looksRemote() is the loose test and parse() the strict one, so a
 * text can pass the first and still be refused by the second, with the reason in words. An IPv6
 * host loses its brackets in parse() and gets them back in hostAndPort().
 */
#include "RemoteAddress.h"

#include <QHostAddress>

namespace {

const QString Rfc2217Scheme = QStringLiteral("rfc2217://");
const QString SocketScheme = QStringLiteral("socket://");

bool fail(QString* why, const QString& text) {
    if (why)
        *why = text;
    return false;
}

} // namespace

bool RemoteAddress::looksRemote(const QString& text) {
    return text.startsWith(Rfc2217Scheme, Qt::CaseInsensitive) ||
           text.startsWith(SocketScheme, Qt::CaseInsensitive) ||
           text.contains(QStringLiteral("://"));
}

std::optional<RemoteAddress> RemoteAddress::parse(const QString& text, QString* why) {
    RemoteAddress address;
    QString rest;
    if (text.startsWith(Rfc2217Scheme, Qt::CaseInsensitive)) {
        address.kind = Kind::Rfc2217;
        rest = text.mid(Rfc2217Scheme.size());
    } else if (text.startsWith(SocketScheme, Qt::CaseInsensitive)) {
        address.kind = Kind::Socket;
        rest = text.mid(SocketScheme.size());
    } else {
        fail(why, QStringLiteral("%1: a remote port is rfc2217://HOST:PORT or socket://HOST:PORT")
                      .arg(text));
        return std::nullopt;
    }
    // Options after the address (?logging=..., as other tools take them) are none of ours.
    const int colon = rest.lastIndexOf(':');
    // No colon (-1) and an empty host (0) both fail here, as does a slash after the port.
    if (colon <= 0 || rest.contains('?') || rest.contains('/')) {
        fail(why, QStringLiteral("%1: no HOST:PORT after the scheme").arg(text));
        return std::nullopt;
    }
    QString host = rest.left(colon);
    const QString portText = rest.mid(colon + 1);
    if (host.startsWith('[')) {
        // "[::1]" without a port ends up here: cut at its last colon, it leaves "[:" as the host.
        if (!host.endsWith(']') || host.size() < 3) {
            fail(why, QStringLiteral("%1: an IPv6 host goes in brackets, [::1]:PORT").arg(text));
            return std::nullopt;
        }
        host = host.mid(1, host.size() - 2);
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol) {
            fail(why, QStringLiteral("%1: %2 is no IPv6 address").arg(text, host));
            return std::nullopt;
        }
    } else if (host.contains(':')) {
        fail(why, QStringLiteral("%1: an IPv6 host goes in brackets, [::1]:PORT").arg(text));
        return std::nullopt;
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok, 10);
    // toUInt() accepts a leading plus sign, so that is tested apart; an empty port leaves `ok`
    // false.
    if (!ok || port == 0 || port > 65535 || portText.startsWith('+')) {
        fail(why, QStringLiteral("%1: the port is a number from 1 to 65535").arg(text));
        return std::nullopt;
    }
    address.host = host;
    address.port = quint16(port);
    return address;
}

QString RemoteAddress::hostAndPort() const {
    const QString shownHost = host.contains(':') ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(shownHost).arg(port);
}
