// A port on a serial server against a local one, in one run, on the same machine:
// - exchange: a frame out and six bytes back, one exchange in flight at a time, through a local
//   pseudo-terminal and through ser2net (rfc2217:// and socket://) in front of one; the median
//   round trip of each and their ratio to the local one;
// - flood: the device sends a stream as fast as the pseudo-terminal takes it, read by the port
//   through ser2net (rfc2217://, where every 255 is doubled on the way, and socket://) and by a
//   bare socket reader on ser2net's raw port: megabytes a second and this process's processor.
//   bench_remote [--exchanges 2000] [--mb 20]

#include "BenchSupport.h"

#include "MappedPortDirectory.h"
#include "PtyPeer.h"
#include "Ser2net.h"
#include "TSerialPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr quint16 Number = 16;

std::unique_ptr<TSerialPort> portAt(const QString& path, std::int32_t baud) {
    auto port = std::make_unique<TSerialPort>();
    port->setPortDirectory(
        std::make_shared<MappedPortDirectory>(std::map<quint16, QString>{{Number, path}}));
    port->setComNumber(Number);
    port->setPromptForPort(false);
    port->setAutoOpen(false);
    port->setBaud(baud);
    port->setOpen(true);
    return port;
}

// The device: answers every six bytes with six of its own, on a thread of blocking calls.
class Answerer {
public:
    explicit Answerer(int master)
        : m_thread([this, master] { run(master); }) {}
    ~Answerer() {
        m_stop = true;
        m_thread.join();
    }

private:
    void run(int master) {
        const char answer[6] = {char(128), 12, char(255), 0, 0, char(139)};
        int have = 0;
        while (!m_stop) {
            pollfd fd{master, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0 || !(fd.revents & POLLIN))
                continue;
            char buffer[256];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            have += int(n);
            while (have >= 6) {
                have -= 6;
                if (::write(master, answer, 6) != 6)
                    return;
            }
        }
    }
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Median round trip of `count` exchanges, in microseconds.
double exchanges(TSerialPort& port, int count) {
    std::vector<double> trips;
    trips.reserve(std::size_t(count));
    int received = 0;
    QEventLoop loop;
    QObject::connect(&port, &TSerialPort::TriggerAvail, &loop, [&](TSerialPort* p, quint16 n) {
        for (int i = 0; i < n; ++i)
            p->ReceiveByte();
        received += n;
        if (received >= 6)
            loop.quit();
    });
    QElapsedTimer clock;
    for (int i = 0; i < count; ++i) {
        received = 0;
        clock.start();
        for (const std::uint8_t b : {128, 0, 0, 0, 0, 128})
            port.SendByte(b);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        trips.push_back(double(clock.nsecsElapsed()) / 1000.0);
    }
    std::sort(trips.begin(), trips.end());
    return trips[trips.size() / 2];
}

// The device sends `bytes` (a stream with every value, 255 among them) as fast as it can.
std::thread flood(int master, qint64 bytes) {
    return std::thread([master, bytes] {
        QByteArray block(65536, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 7) & 0xff);
        qint64 left = bytes;
        while (left > 0) {
            const ssize_t n =
                ::write(master, block.constData(), size_t(std::min<qint64>(left, block.size())));
            if (n <= 0)
                return;
            left -= n;
        }
    });
}

struct Rate {
    double mbPerSecond = 0;
    double cpuShare = 0; // this process's processor time over the elapsed time
};

Rate receive(const std::function<void(std::function<void(qint64)>)>& reader, qint64 bytes) {
    qint64 got = 0;
    QEventLoop loop;
    const double cpu0 = bench::cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    reader([&](qint64 n) {
        got += n;
        if (got >= bytes)
            loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    Rate rate;
    rate.mbPerSecond = double(got) / 1e6 / seconds;
    rate.cpuShare = (bench::cpuSeconds() - cpu0) / seconds;
    if (got < bytes)
        std::printf("  (only %lld of %lld bytes came)\n", (long long)got, (long long)bytes);
    return rate;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    bench::printMachine("bench_remote");
    const int count = int(bench::flagValue(argc, argv, "--exchanges", 2000));
    const qint64 bytes = qint64(bench::flagValue(argc, argv, "--mb", 20) * 1e6);
    if (!Ser2net::installed()) {
        std::printf("no %s\n", Ser2net::Program);
        return 2;
    }

    // ---- exchange ----
    double local = 0;
    {
        PtyPeer device(QStringLiteral("ttyBenchLocal"));
        device.makeRaw();
        auto port = portAt(device.linkPath(), 115200);
        Answerer answerer(device.master());
        exchanges(*port, 100);
        local = exchanges(*port, count);
    }
    std::printf("exchange (frame out, six bytes back), median of %d:\n", count);
    std::printf("  local pty                              %8.1f us\n", local);
    // ser2net holds what the device sends for a few character times by default (chardelay), so
    // that a message goes in one packet; without it the figure is the connection's own cost.
    for (const bool delay : {true, false}) {
        PtyPeer device(QStringLiteral("ttyBenchRemote"));
        device.makeRaw();
        Ser2net server(device.slavePath());
        if (!delay)
            server.addOption(QStringLiteral("chardelay: false"));
        if (!server.start()) {
            std::printf("ser2net: %s\n", qPrintable(server.error()));
            return 2;
        }
        Answerer answerer(device.master());
        for (const bool viaTelnet : {true, false}) {
            auto port = portAt(viaTelnet ? server.rfc2217Url() : server.socketUrl(),
                               viaTelnet ? 115200 : 0);
            exchanges(*port, 100);
            const double trip = exchanges(*port, count);
            port->setOpen(false);
            std::printf("  ser2net %-10s %-19s %8.1f us   %.2fx the local one\n",
                        viaTelnet ? "rfc2217://" : "socket://",
                        delay ? "(its defaults)" : "(chardelay: false)", trip, trip / local);
            QThread::msleep(200); // the server lets the device go before the next client
        }
    }

    // ---- flood ----
    std::printf("flood of %.1f MB from the device through ser2net (the processor share includes "
                "the device's writer, a thread of this process):\n",
                double(bytes) / 1e6);
    const auto throughPort = [&](const char* what, bool viaTelnet) {
        PtyPeer device(QStringLiteral("ttyBenchFlood"));
        device.makeRaw();
        device.setBlocking(true);
        Ser2net server(device.slavePath());
        if (!server.start())
            return;
        auto port =
            portAt(viaTelnet ? server.rfc2217Url() : server.socketUrl(), viaTelnet ? 115200 : 0);
        QThread::msleep(200); // the server has the device open, and the open's discard is done
        std::thread writer = flood(device.master(), bytes);
        const Rate rate = receive(
            [&](std::function<void(qint64)> got) {
                QObject::connect(port.get(), &TSerialPort::TriggerAvail, port.get(),
                                 [got](TSerialPort* p, quint16 n) {
                                     for (int i = 0; i < n; ++i)
                                         p->ReceiveByte();
                                     got(n);
                                 });
            },
            bytes);
        port->setOpen(false);
        server.kill();
        device.closeMaster(); // a writer still blocked (bytes that never came) ends
        writer.join();
        std::printf("  %-28s %7.1f MB/s, %5.1f %% of a core\n", what, rate.mbPerSecond,
                    rate.cpuShare * 100);
    };
    throughPort("port, rfc2217://", true);
    throughPort("port, socket://", false);
    {
        PtyPeer device(QStringLiteral("ttyBenchFlood"));
        device.makeRaw();
        device.setBlocking(true);
        Ser2net server(device.slavePath());
        if (server.start()) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost,
                                 quint16(server.socketUrl().section(':', -1).toUInt()));
            socket.waitForConnected(5000);
            QThread::msleep(100); // the server opens the device once the client is there
            std::thread writer = flood(device.master(), bytes);
            const Rate rate = receive(
                [&](std::function<void(qint64)> got) {
                    QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                                     [&socket, got] { got(socket.readAll().size()); });
                },
                bytes);
            socket.abort();
            server.kill();
            device.closeMaster();
            writer.join();
            std::printf("  %-28s %7.1f MB/s, %5.1f %% of a core\n", "bare socket reader, raw port",
                        rate.mbPerSecond, rate.cpuShare * 100);
        }
    }
    return 0;
}
