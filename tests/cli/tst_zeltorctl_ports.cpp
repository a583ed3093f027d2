// The port's device as zeltorctl finds it: waited for until it appears and is free (a board
// that resets comes back as a new device), and listed with the names that stay with it.
#include "CliTexts.h"
#include "DeviceHolder.h"
#include "HelperRun.h"
#include "PrivateDev.h"
#include "PtyPeer.h"
#include "ZeltorctlProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <optional>

#include <csignal>
#include <unistd.h>

namespace {

// What the test does once zeltorctl has said what it waits for.
enum class Then { MakeTheDevice, LetItGo, Nothing, Terminate };

} // namespace
Q_DECLARE_METATYPE(Then)

class ZeltorctlPortsTest : public QObject {
    Q_OBJECT
private slots:
    void waitPort_data();
    void waitPort();
    void stableNames_data();
    void stableNames();
};

void ZeltorctlPortsTest::waitPort_data() {
    QTest::addColumn<bool>("missing"); // the device is not there when zeltorctl starts
    QTest::addColumn<bool>("held");    // another program holds it when zeltorctl starts
    QTest::addColumn<Then>("then");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("told"); // on standard error; the first once it waits
    QTest::newRow("appears while waited for")
        << true << false << Then::MakeTheDevice << "20" << 0
        << QStringList{"zeltorctl: waiting up to 20 s for %path to appear\n"};
    QTest::newRow("let go while waited for")
        << false << true << Then::LetItGo << "20" << 0
        << QStringList{"zeltorctl: waiting up to 20 s for %path to be free: held by process %pid"};
    QTest::newRow("appears held, then let go")
        << true << true << Then::MakeTheDevice << "20" << 0
        << QStringList{"to appear\n", "zeltorctl: waiting for %path to be free: held by process"};
    QTest::newRow("never appears")
        << true << false << Then::Nothing << "0.3" << 2
        << QStringList{"zeltorctl: waiting up to 0.3 s for %path to appear\n",
                       "zeltorctl: %path did not appear within 0.3 s; zeltorctl ports lists the "
                       "present ports\n"};
    QTest::newRow("held throughout")
        << false << true << Then::Nothing << "0.3" << 2
        << QStringList{"to be free: held by process %pid", "zeltorctl: Com port already open! ",
                       "(still so after waiting 0.3 s)\n"};
    QTest::newRow("asked to end while waiting")
        << true << false << Then::Terminate << "20" << 143 << QStringList{"to appear\n"};
}

// The port is a path (where a board's node or its stable name would stand) that leads to the
// test's pseudo-terminal, or to nothing yet; the far end reads the frame that is sent once the
// wait is over.
void ZeltorctlPortsTest::waitPort() {
    QFETCH(bool, missing);
    QFETCH(bool, held);
    QFETCH(Then, then);
    QFETCH(QString, seconds);
    QFETCH(int, status);
    QFETCH(QStringList, told);
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = missing ? dir.filePath("ttyACM3") : peer.linkPath();
    std::optional<DeviceHolder> holder;
    if (held) {
        holder.emplace(peer.slavePath(), DeviceHolder::Way::Flock);
        QVERIFY(holder->holds());
    }
    for (QString& text : told)
        text.replace("%path", path).replace("%pid", holder ? QString::number(holder->pid()) : "");

    Zeltorctl run;
    run.start({"--port", path, "--wait-port", seconds, "send", "--wait", "0"});
    if (then != Then::Nothing) {
        const QByteArray first = told.first().toUtf8();
        const QDeadlineTimer deadline(10000);
        while (!run.err.contains(first) && run.process->state() != QProcess::NotRunning &&
               !deadline.hasExpired()) {
            run.process->waitForReadyRead(10);
            run.collect();
        }
        QVERIFY2(run.err.contains(first), run.err.constData());
    }
    switch (then) {
    case Then::MakeTheDevice:
        QVERIFY(QFile::link(peer.slavePath(), path));
        // Held when it appears: let go once zeltorctl has seen the holder.
        for (const QString& text : told.mid(1)) {
            const QDeadlineTimer deadline(10000);
            while (!run.err.contains(text.toUtf8()) && !deadline.hasExpired()) {
                run.process->waitForReadyRead(10);
                run.collect();
            }
        }
        holder.reset();
        break;
    case Then::LetItGo:
        holder.reset();
        break;
    case Then::Terminate:
        ::kill(pid_t(run.process->processId()), SIGTERM);
        break;
    case Then::Nothing:
        break;
    }
    if (status == 0) {
        const QByteArray frame = peer.read(6, 10000);
        run.collect();
        QVERIFY2(frame == QByteArray("\x80\0\0\0\0\x80", 6), run.err.constData());
    }
    QCOMPARE(run.finish(), status);
    for (const QString& text : told)
        QVERIFY2(run.err.contains(text.toUtf8()), run.err.constData());
    if (status == 0)
        QVERIFY2(run.out.startsWith("MSG Sent: 128 0 0 0 0 128\n"), run.out.constData());
}

void ZeltorctlPortsTest::stableNames_data() {
    QTest::addColumn<QString>("target"); // of the link in /dev/serial/by-id
    QTest::addColumn<int>("linkOwner");  // -1: the test's (root)
    QTest::addColumn<int>("folderMode"); // of /dev/serial/by-id
    QTest::addColumn<bool>("shown");
    QTest::newRow("the device manager's link to the node") << "../../ttyUSB5" << -1 << 0755 << true;
    QTest::newRow("a link to what the node leads to") << "%slave" << -1 << 0755 << true;
    QTest::newRow("a link another user made") << "../../ttyUSB5" << 65534 << 0755 << false;
    QTest::newRow("a folder others may write") << "../../ttyUSB5" << -1 << 0777 << false;
}

// zeltorctl runs in a mount namespace of its own whose /dev holds ttyUSB5 (COM16), a link to
// the test's pseudo-terminal, and the device manager's folder of stable names with a link for
// it and one for another device. A name is shown beside the port by the device it leads to,
// and only when neither the folder nor the link is another user's.
void ZeltorctlPortsTest::stableNames() {
    QFETCH(QString, target);
    QFETCH(int, linkOwner);
    QFETCH(int, folderMode);
    QFETCH(bool, shown);
    if (::geteuid() != 0)
        QSKIP("needs root: zeltorctl runs in a mount namespace of its own");
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    PrivateDev dev;
    QVERIFY(dev.isValid());
    const QString name = QStringLiteral("/dev/serial/by-id/usb-ZELTOR_TAV_Controller_0042-if00");
    dev.addLink("ttyUSB5", peer.slavePath());
    dev.addFolder("serial");
    dev.addFolder("serial/by-id", mode_t(folderMode));
    dev.addLink(name.mid(5), QString(target).replace("%slave", peer.slavePath()), uid_t(linkOwner));
    dev.addLink("serial/by-id/usb-Other_Device-if00", "../../null");

    for (const bool json : {false, true}) {
        QStringList arguments{"ports"};
        if (json)
            arguments << "--json";
        const HelperRun run =
            runHelper(QStringLiteral(ZELTORCTL_BINARY), arguments, [&dev] { return dev.enter(); });
        if (!run.ran && run.out.isEmpty() && run.err.isEmpty())
            QSKIP("no mount namespace to be had here");
        QVERIFY2(run.ran, run.err.constData());
        const QStringList rows = lines(run.out);
        if (!json) {
            QVERIFY2(rows.value(0).startsWith("PORT ") && rows.value(0).contains(" STABLE NAME "),
                     run.out.constData());
            const auto ours = std::find_if(rows.begin(), rows.end(), [](const QString& row) {
                return row.startsWith("COM16 ");
            });
            QVERIFY2(ours != rows.end(), run.out.constData());
            const QStringList columns = ours->split(' ', Qt::SkipEmptyParts);
            QCOMPARE(columns.value(1), "/dev/ttyUSB5");
            QCOMPARE(columns.value(2), shown ? name : "-");
            QVERIFY2(!run.out.contains("Other_Device"), run.out.constData());
            continue;
        }
        QJsonObject port;
        for (const QString& row : rows) {
            const QJsonObject object = QJsonDocument::fromJson(row.toUtf8()).object();
            QVERIFY2(object["stable"].isArray(), qPrintable(row));
            if (object["port"].toString() == "COM16")
                port = object;
        }
        QVERIFY2(!port.isEmpty(), run.out.constData());
        QCOMPARE(port["stable"].toArray(), shown ? QJsonArray{name} : QJsonArray{});
    }
}

QTEST_GUILESS_MAIN(ZeltorctlPortsTest)
#include "tst_zeltorctl_ports.moc"
