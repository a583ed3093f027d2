// Which device each port number stands for, and which ports are offered as present.
#include "HostPortDirectory.h"
#include "MappedPortDirectory.h"
#include "PtyPeer.h"

#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QtTest>

// Checks how port numbers become device paths and which ports count as present, for the host's
// fixed table and for an explicit number-to-path map. The table tests compare path strings and
// need no device. The presence tests build links, plain files and a pseudo-terminal, then look at
// what presentPorts() returns. One test runs against the real host, so it must hold whatever
// adapters are attached, even none. Each test makes its own directory object and shares no state
// with the others.
class DirectoryTest : public QObject {
    Q_OBJECT
private slots:
    void hostTable_data();
    void hostTable();
    void hostListsPresentAdapters_data();
    void hostListsPresentAdapters();
    void hostListIsAscendingAndReported();
    void mappedPresence();
};

// The rows sit on both edges of each range, where an offset error would show. Within a range the
// node index is the number minus the range's first number: 16 - 11 = 5 gives ttyUSB5, and 50 - 31
// = 19 gives ttyACM19. Numbers 0 and 51 lie just outside and must give an empty path.
void DirectoryTest::hostTable_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("path");
    QTest::newRow("below the table") << 0 << QString();
    QTest::newRow("first UART") << 1 << QStringLiteral("/dev/ttyS0");
    QTest::newRow("last UART") << 10 << QStringLiteral("/dev/ttyS9");
    QTest::newRow("first USB adapter") << 11 << QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("COM16") << 16 << QStringLiteral("/dev/ttyUSB5");
    QTest::newRow("last USB adapter") << 30 << QStringLiteral("/dev/ttyUSB19");
    QTest::newRow("first modem-class device") << 31 << QStringLiteral("/dev/ttyACM0");
    QTest::newRow("last modem-class device") << 50 << QStringLiteral("/dev/ttyACM19");
    QTest::newRow("above the table") << 51 << QString();
}

void DirectoryTest::hostTable() {
    QFETCH(int, number);
    QFETCH(QString, path);
    QCOMPARE(HostPortDirectory().devicePath(quint16(number)), path);
    // mid(4) drops "/dev" but keeps the slash, so "/dev/ttyS0" becomes "/srv/links/ttyS0". An
    // empty path must stay empty, whatever the folder.
    const QString elsewhere =
        path.isEmpty() ? QString() : QStringLiteral("/srv/links") + path.mid(4);
    QCOMPARE(HostPortDirectory(QStringLiteral("/srv/links")).devicePath(quint16(number)),
             elsewhere);
}

// Every node name here is one the table knows, so the expected result depends only on what stands
// at the node.
void DirectoryTest::hostListsPresentAdapters_data() {
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("what"); // "terminal" (a link to one), "file", "null" (a link to
                                       // a device that is no terminal)
    QTest::addColumn<bool>("listed");
    QTest::newRow("link to a terminal at a USB node")
        << QStringLiteral("ttyUSB19") << QStringLiteral("terminal") << true;
    QTest::newRow("link to a terminal at a UART node")
        << QStringLiteral("ttyS9") << QStringLiteral("terminal") << true;
    QTest::newRow("plain file at a modem node")
        << QStringLiteral("ttyACM19") << QStringLiteral("file") << false;
    QTest::newRow("link to /dev/null at a USB node")
        << QStringLiteral("ttyUSB0") << QStringLiteral("null") << false;
}

void DirectoryTest::hostListsPresentAdapters() {
    QFETCH(QString, node);
    QFETCH(QString, what);
    QFETCH(bool, listed);

    // A folder of the test's own stands in for /dev.
    QTemporaryDir devices;
    QVERIFY(devices.isValid());
    const QString path = devices.filePath(node);
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    if (what == QLatin1String("terminal")) {
        QVERIFY(QFile::link(peer.slavePath(), path));
    } else if (what == QLatin1String("null")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QList<PortEntry> present = HostPortDirectory(devices.path()).presentPorts();

    // Searched by full path, because the entry must carry the path inside the temporary folder and
    // not the one under /dev.
    const auto found = std::find_if(present.begin(), present.end(), [&](const PortEntry& entry) {
        return entry.devicePath == path;
    });
    QCOMPARE(found != present.end(), listed);
}

void DirectoryTest::hostListIsAscendingAndReported() {
    const HostPortDirectory directory;
    const QList<PortEntry> present = directory.presentPorts();
    // Strictly ascending also rules out duplicates; a list of none or one passes without a
    // comparison.
    for (int i = 1; i < present.size(); ++i)
        QVERIFY(present[i - 1].number < present[i].number);
    for (const PortEntry& entry : present)
        QCOMPARE(entry.devicePath, directory.devicePath(entry.number));

    // Every adapter the host reports at a table path is offered, with what the host knows of it.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        // A reported device whose path matches no number in the table is passed over, since it
        // cannot be offered.
        for (quint16 n = PortDirectory::FirstPort; n <= PortDirectory::LastPort; ++n) {
            if (directory.devicePath(n) != info.systemLocation())
                continue;
            const auto found =
                std::find_if(present.begin(), present.end(),
                             [&](const PortEntry& entry) { return entry.number == n; });
            QVERIFY2(found != present.end(), qPrintable(info.systemLocation()));
            QCOMPARE(found->description, info.description());
        }
    }
}

void DirectoryTest::mappedPresence() {
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    const QString dangling = peer.linkPath() + QStringLiteral(".gone");
    QVERIFY(QFile::link(QStringLiteral("/nonexistent/pts/99"), dangling));
    // The numbers are given out of order, and only 7 (a link to the terminal) and 3 (the terminal
    // itself) lead to a device. The dangling link at 20 and the empty path at 9 must drop out,
    // leaving 3, 7 in ascending order.
    const MappedPortDirectory directory(
        {{20, dangling}, {7, peer.linkPath()}, {3, peer.slavePath()}, {9, QString()}});

    QCOMPARE(directory.devicePath(7), peer.linkPath());
    QCOMPARE(directory.devicePath(8), QString());
    QList<quint16> numbers;
    for (const PortEntry& entry : directory.presentPorts())
        numbers.append(entry.number);
    QCOMPARE(numbers, (QList<quint16>{3, 7}));
}

QTEST_GUILESS_MAIN(DirectoryTest)
#include "tst_serial_directory.moc"
