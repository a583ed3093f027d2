#include "Ser2net.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

Ser2net::Ser2net(QString devicePath)
    : m_device(std::move(devicePath)) {}

Ser2net::~Ser2net() {
    stop();
}

bool Ser2net::installed() {
    return QFileInfo(QString::fromLatin1(Program)).isExecutable();
}

quint16 Ser2net::freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString Ser2net::rfc2217Url() const {
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_rfc2217);
}
QString Ser2net::socketUrl() const {
    return QStringLiteral("socket://127.0.0.1:%1").arg(m_raw);
}
QString Ser2net::telnetUrl() const {
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_telnet);
}

bool Ser2net::running() const {
    return m_process && m_process->state() == QProcess::Running;
}

bool Ser2net::start() {
    // Another program may take a port between the look and the server's bind: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startOnce())
            return true;
        stop();
    }
    return false;
}

bool Ser2net::startOnce() {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // Four at once, so that no two of them are the same.
    {
        QTcpServer probes[4];
        quint16* ports[] = {&m_raw, &m_rfc2217, &m_telnet, &m_ready};
        for (int i = 0; i < 4; ++i)
            *ports[i] = probes[i].listen(QHostAddress::LocalHost, 0) ? probes[i].serverPort() : 0;
    }
    const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = file.errorString();
        return false;
    }
    const auto connection = [&](const char* name, const QString& accepter, const QString& device) {
        QString text = QStringLiteral("connection: &%1\n  accepter: %2\n  connector: serialdev,%3,"
                                      "9600n81,local\n  options:\n    kickolduser: false\n")
                           .arg(QLatin1String(name), accepter, device);
        for (const QString& option : m_options)
            text += QStringLiteral("    ") + option + '\n';
        return text.toUtf8();
    };
    file.write(connection("raw", QStringLiteral("tcp,127.0.0.1,%1").arg(m_raw), m_device));
    file.write(connection(
        "rfc2217", QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1").arg(m_rfc2217), m_device));
    file.write(
        connection("telnet", QStringLiteral("telnet,tcp,127.0.0.1,%1").arg(m_telnet), m_device));
    file.write(connection("ready", QStringLiteral("tcp,127.0.0.1,%1").arg(m_ready),
                          m_dir.filePath(QStringLiteral("no-such-device"))));
    file.close();
    return launch();
}

bool Ser2net::restart() {
    stop();
    // The ports were this server's a moment ago: the host lets them go at once, nothing waits.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (launch())
            return true;
        stop();
        QThread::msleep(100);
    }
    return false;
}

bool Ser2net::launch() {
    const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // In the foreground, no lock files (the device is the test's own), its pid file in the folder.
    m_process->start(QString::fromLatin1(Program),
                     {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), config,
                      QStringLiteral("-P"), m_dir.filePath(QStringLiteral("ser2net.pid"))});
    if (!m_process->waitForStarted(10000)) {
        m_error = m_process->errorString();
        return false;
    }
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && running()) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_ready);
        if (probe.waitForConnected(200)) {
            probe.abort();
            // Every accepter binds before the first takes connections: one that could not (its
            // port taken meanwhile) has said so by now.
            m_output += m_process->readAll();
            if (m_output.contains("Unable to startup network port")) {
                m_error = QString::fromLocal8Bit(m_output);
                return false;
            }
            // Its word may come late: that each port listens in this server is what counts,
            // since another test's server may have taken one of them meanwhile.
            return listensOnItsPorts();
        }
        QThread::msleep(10);
    }
    m_error =
        QStringLiteral("ser2net did not start: ") + QString::fromLocal8Bit(m_process->readAll());
    return false;
}

bool Ser2net::listensOnItsPorts() {
    // The server's sockets, by inode, and the host's listening TCP ports with theirs.
    QSet<QByteArray> sockets;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(m_process->processId());
    for (const QFileInfo& fd : QDir(fds).entryInfoList(QDir::AllEntries | QDir::System)) {
        const QByteArray target = QFile::encodeName(fd.symLinkTarget()); // ...socket:[inode]
        const qsizetype at = target.indexOf("socket:[");
        if (at >= 0)
            sockets.insert(target.mid(at + 8, target.size() - at - 9));
    }
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        m_error = table.errorString();
        return false;
    }
    QSet<quint16> ours;
    for (const QByteArray& row : table.readAll().split('\n')) {
        const QList<QByteArray> columns = row.simplified().split(' ');
        constexpr QByteArrayView Listening = "0A";
        if (columns.size() < 10 || columns[3] != Listening || !sockets.contains(columns[9]))
            continue;
        bool number = false;
        const quint16 port =
            quint16(columns[1].mid(columns[1].indexOf(':') + 1).toUInt(&number, 16));
        if (number)
            ours.insert(port);
    }
    for (const quint16 port : {m_raw, m_rfc2217, m_telnet, m_ready}) {
        if (!ours.contains(port)) {
            m_error = QStringLiteral("port %1 is not this ser2net's").arg(port);
            return false;
        }
    }
    return true;
}

void Ser2net::kill() {
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(10000);
}

void Ser2net::stop() {
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}
