#pragma once

#include <QString>

#include <optional>

// A port on a serial server, as rig configurations name it: rfc2217://HOST:PORT for Telnet with
// the COM-port option, socket://HOST:PORT for the bare bytes over TCP; an IPv6 host in brackets
// ([::1]:PORT).
struct RemoteAddress {
    enum class Kind { Rfc2217, Socket };
    Kind kind = Kind::Rfc2217;
    QString host; // without brackets
    quint16 port = 0;

    // True when `text` begins as a remote port's URL does (whether or not the rest is right).
    static bool looksRemote(const QString& text);
    // The address `text` names; nothing when it is no well-formed remote port. `why` then says
    // what is wrong, for a usage message.
    static std::optional<RemoteAddress> parse(const QString& text, QString* why = nullptr);
    // "127.0.0.1:3016", "[::1]:3016": how messages name the server.
    QString hostAndPort() const;
};
