#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The real serial server from Debian (ser2net) on this machine's loopback address, serving one
// device (a pseudo-terminal the test plays) from a configuration in a temporary folder: raw TCP
// (socket://), Telnet with the COM-port option (rfc2217://) and Telnet without it, each on a port
// that was free when it started. Stopped when it goes, or by stop() (a kill, as a lost server).
class Ser2net {
public:
    static constexpr const char* Program = "/usr/sbin/ser2net";

    explicit Ser2net(QString devicePath);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    static bool installed();
    // More options for every connection, YAML lines such as "chardelay: false" (before start()).
    void addOption(const QString& line) { m_options << line; }
    // Starts it and waits until it takes connections; false with error().
    bool start();
    // Ends it at once (SIGKILL): every connection drops, as when the server goes away.
    void kill();
    // Starts it again on the same ports, as a server that comes back.
    bool restart();
    void stop();
    bool running() const;
    QString error() const { return m_error; }

    QString rfc2217Url() const;
    QString socketUrl() const;
    QString telnetUrl() const; // Telnet without the COM-port option
    quint16 rfc2217Port() const { return m_rfc2217; }

    // A TCP port of the loopback address that nobody listens on now.
    static quint16 freePort();

private:
    bool startOnce();
    bool launch();
    // Whether each of its ports listens in this server (Linux: by the sockets' inodes).
    bool listensOnItsPorts();

    QString m_device;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_raw = 0;
    quint16 m_rfc2217 = 0;
    quint16 m_telnet = 0;
    quint16 m_ready = 0; // an accepter for a missing device: connecting to it touches nothing
    QString m_error;
    QByteArray m_output;
    QStringList m_options;
};
