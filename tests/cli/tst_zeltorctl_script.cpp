// A run script as a CI job runs it: every line played whatever misses (--keep-going), the
// summary at the end and the JUnit report (--junit) read back; zeltorctl a child process, its
// port a pseudo-terminal whose far end the test plays.
#include "CliTexts.h"
#include "PtyPeer.h"
#include "TelnetComPort.h"
#include "ZeltorctlProcess.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <csignal>
#include <termios.h>

namespace {

// The far end: each frame answered by its argument's low byte (0: the status frame, 1: one
// byte no expect wants, 2: nothing), until the run ends.
void playDevice(PtyPeer& peer, Zeltorctl& run) {
    while (run.process->state() != QProcess::NotRunning) {
        const QByteArray frame = peer.read(6, 200);
        run.collect();
        if (frame.size() < 6)
            continue;
        if (frame[2] == 0)
            peer.write(QByteArray("\x80\x0a\x01\x00\x00\x8b", 6));
        else if (frame[2] == 1)
            peer.write(QByteArray("\x01", 1));
    }
}

// The script's lines: two sends checked and met, two missed (wrong bytes; nothing in time),
// and a send at the end that no expect checks.
const QByteArray TwoMisses = "# a status frame, then two misses\n"   // 1
                             "send\n"                                // 2
                             "expect 128 10 1 0 0 139 within 5000\n" // 3: met
                             "send --arg 1\n"                        // 4
                             "expect 128 10 1 0 0 139 within 5000\n" // 5: missed, 1
                             "send --arg 2\n"                        // 6
                             "expect 9 within 100\n"                 // 7: missed, in time
                             "send\n"                                // 8
                             "expect 128 10 1 0 0 139 within 5000\n" // 9: met
                             "send --arg 2\n"                        // 10: unchecked
                             "sleep 10\n";                           // 11

// A test case of the report: "line 5: expect failure expected ...", "line 3: expect passed".
struct Case {
    QString name;
    QString outcome; // "passed", "failure", "skipped"
    QString message;
};

// The report's suite attributes and its cases; false when it is no JUnit XML.
bool readReport(const QByteArray& xml, QMap<QString, QString>* suite, QList<Case>* cases) {
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        if (name == QLatin1String("testsuite")) {
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                suite->insert(attribute.name().toString(), attribute.value().toString());
        } else if (name == QLatin1String("testcase")) {
            cases->append({reader.attributes().value("name").toString(), "passed", {}});
        } else if (!cases->isEmpty() &&
                   (name == QLatin1String("failure") || name == QLatin1String("skipped"))) {
            cases->last().outcome = name.toString();
            cases->last().message = reader.attributes().value("message").toString();
        }
    }
    return !reader.hasError() && !suite->isEmpty();
}

// A serial server of the test's own that does as asked and notes each SET-CONTROL with when it
// came: the line controls a pseudo-terminal cannot show (it has no modem lines, and takes a
// break without a trace) seen from the far end.
class ControlRecorder : public QObject {
public:
    ControlRecorder() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_client = m_server.nextPendingConnection();
            m_telnet = TelnetComPort(TelnetComPort::Role::Server);
            const std::string hello = m_telnet.start();
            m_client->write(hello.data(), qint64(hello.size()));
            connect(m_client, &QTcpSocket::readyRead, this, [this] { read(); });
        });
        m_clock.start();
    }
    QString url() const {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_server.serverPort());
    }
    QList<int> controls; // SET-CONTROL values, in order
    QList<qint64> times; // when each came, ms
    QByteArray data;

private:
    void read() {
        using T = TelnetComPort;
        const QByteArray got = m_client->readAll();
        const T::Received received = m_telnet.receive(got.constData(), std::size_t(got.size()));
        data += QByteArray(received.data.data(), qsizetype(received.data.size()));
        std::string out = received.reply;
        for (const T::Answer& command : received.answers) {
            if (command.command == T::SetBaudRate) {
                out += T::answerBaudRate(command.value == 0 ? 9600 : command.value);
            } else if (command.command == T::SetControl) {
                controls << int(command.value);
                times << m_clock.elapsed();
                out += T::answer(T::SetControl, std::uint8_t(command.value));
            } else if (command.command == T::PurgeData) {
                out += T::answer(T::PurgeData, std::uint8_t(command.value));
            }
        }
        m_client->write(out.data(), qint64(out.size()));
    }
    QTcpServer m_server;
    QTcpSocket* m_client = nullptr;
    TelnetComPort m_telnet;
    QElapsedTimer m_clock;
};

speed_t outputSpeed(const PtyPeer& peer) {
    const termios settings = peer.lineSettings();
    return ::cfgetospeed(&settings);
}

} // namespace

class ZeltorctlScriptTest : public QObject {
    Q_OBJECT
private slots:
    void keepGoingAndJunit_data();
    void keepGoingAndJunit();
    void aJunitFileThatMayNotBeWritten();
    void aRunEndedBySignalStillWritesItsReport();
    void baudChangesTheLinesRate();
    void modemLinesAndBreakReachTheFarEnd();
};

void ZeltorctlScriptTest::keepGoingAndJunit_data() {
    QTest::addColumn<bool>("keepGoing");
    QTest::addColumn<QStringList>("cases"); // "NAME OUTCOME MESSAGE-START"
    QTest::addColumn<QStringList>("summary");
    const QString first = "line 5: expect|failure|expected 128 10 1 0 0 139, came 1 (byte 1";
    QTest::newRow("to the end, with a summary")
        << true
        << QStringList{"line 3: expect|passed|", first,
                       "line 7: expect|failure|expected 9, came nothing (timed out after 100 ms)",
                       "line 9: expect|passed|",
                       "line 10: send|skipped|no expect reads the reply to this send"}
        << QStringList{"script.txt:3: met: 128 10 1 0 0 139",
                       "script.txt:5: missed: expected 128 10 1 0 0 139, came 1 (byte 1 "
                       "differs)",
                       "script.txt:7: missed: expected 9, came nothing (timed out after 100 ms)",
                       "script.txt:9: met: 128 10 1 0 0 139",
                       "script.txt:10: unchecked: no expect reads the reply to this send",
                       "summary: 2 met, 2 missed, 1 unchecked send"};
    QTest::newRow("to the first miss")
        << false
        << QStringList{"line 3: expect|passed|", first,
                       "line 7: expect|skipped|the run ended before this expect",
                       "line 9: expect|skipped|the run ended before this expect"}
        << QStringList{};
}

void ZeltorctlScriptTest::keepGoingAndJunit() {
    QFETCH(bool, keepGoing);
    QFETCH(QStringList, cases);
    QFETCH(QStringList, summary);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path())); // the script's name as a CI job gives it
    writeFile(dir, "script.txt", TwoMisses);
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    QVERIFY(peer.makeRaw());

    QStringList arguments{"--port", peer.linkPath(), "run", "script.txt", "--junit", "report.xml"};
    if (keepGoing)
        arguments << "--keep-going";
    Zeltorctl run;
    run.start(arguments);
    playDevice(peer, run);
    QCOMPARE(run.finish(), 1);

    // Each miss told on standard error as it came; the first only, without --keep-going.
    const QString port = peer.linkPath();
    QVERIFY2(run.err.contains(("zeltorctl: script.txt:5: " + port +
                               ": expected 128 10 1 0 0 139, "
                               "came 1 (byte 1 differs)\n")
                                  .toUtf8()),
             run.err.constData());
    QCOMPARE(run.err.contains("script.txt:7: "), keepGoing);
    // The summary after the exchange's lines, one line each.
    const QStringList printed = QString::fromUtf8(run.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(printed.mid(printed.size() - summary.size()), summary);
    QCOMPARE(printed.count("MSG Sent: 128 0 0 0 0 128"), keepGoing ? 2 : 1);

    QFile file(dir.filePath("report.xml"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    QMap<QString, QString> suite;
    QList<Case> read;
    QVERIFY2(readReport(xml, &suite, &read), xml.constData());
    QCOMPARE(suite["name"], "script.txt");
    QCOMPARE(suite["tests"], QString::number(cases.size()));
    QCOMPARE(suite["failures"], keepGoing ? "2" : "1");
    QCOMPARE(suite["skipped"], keepGoing ? "1" : "2");
    QVERIFY(QDateTime::fromString(suite["timestamp"], Qt::ISODateWithMs).isValid());
    QCOMPARE(read.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const QStringList want = cases[i].split('|');
        QCOMPARE(read[i].name, want[0]);
        QCOMPARE(read[i].outcome, want[1]);
        QVERIFY2(want[2].isEmpty() ? read[i].message.isEmpty()
                                   : read[i].message.startsWith(want[2]),
                 qPrintable(want[0] + ": " + read[i].message));
    }
    // Nothing beside it: the report was written beside its name and put in its place.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"report.xml", "script.txt"}));
}

// The report's name is judged before the port opens: nothing is sent for a run whose report
// could not be written.
void ZeltorctlScriptTest::aJunitFileThatMayNotBeWritten() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = writeFile(dir, "script.txt", "send\n");
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    int status = -1;
    const Zeltorctl run = runZeltorctl(
        {"--port", peer.linkPath(), "run", script, "--junit", dir.path() + "/"}, {}, &status);
    QCOMPARE(status, 64);
    QVERIFY2(run.err.startsWith("zeltorctl: run: --junit " + QFile::encodeName(dir.path())),
             run.err.constData());
    QCOMPARE(peer.read(6, 200), QByteArray());
}

// A CI job cancelled mid-run (SIGTERM) still gets its report: the expect that waited and those
// after it, skipped.
void ZeltorctlScriptTest::aRunEndedBySignalStillWritesItsReport() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script =
        writeFile(dir, "script.txt", "send\nexpect 1 within 60000\nsend\nexpect 2\n");
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    const QString report = dir.filePath("report.xml");
    Zeltorctl run;
    run.start({"--port", peer.linkPath(), "run", script, "--junit", report});
    QVERIFY(run.waitForOutput("MSG Sent: 128 0 0 0 0 128\n"));
    ::kill(pid_t(run.process->processId()), SIGTERM);
    QCOMPARE(run.finish(), 143);
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QMap<QString, QString> suite;
    QList<Case> cases;
    QVERIFY(readReport(file.readAll(), &suite, &cases));
    QCOMPARE(cases.size(), 2);
    QCOMPARE(cases[0].name, "line 2: expect");
    QCOMPARE(cases[0].outcome, "skipped");
    QCOMPARE(cases[0].message, "the run ended while this expect waited");
    QCOMPARE(cases[1].message, "the run ended before this expect");
}

// The rate, read by the far end from the pseudo-terminal's settings (38400 when made, 9600 once
// the port opens): the frame sent after a "baud" line leaves only once the new rate is on it. A
// pseudo-terminal has no modem lines: "dtr" is said once to do nothing, and the script goes on.
void ZeltorctlScriptTest::baudChangesTheLinesRate() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = writeFile(dir, "script.txt",
                                     "send\nbaud 115200\ndtr off\ndtr on\nsend --arg 1\n"
                                     "expect 7 within 5000\n");
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    QVERIFY(peer.makeRaw());
    Zeltorctl run;
    run.start({"--port", peer.linkPath(), "run", script});
    QCOMPARE(peer.read(6, 10000), QByteArray("\x80\0\0\0\0\x80", 6));
    QCOMPARE(peer.read(6, 10000), QByteArray("\x80\0\x01\0\0\x81", 6));
    QCOMPARE(outputSpeed(peer), speed_t(B115200));
    QVERIFY(peer.write("\x07"));
    QCOMPARE(run.finish(), 0);
    const QString told = "zeltorctl: " + script + ":3: " + peer.linkPath() +
                         " has no DTR to set (a pseudo-terminal has no modem lines, raw TCP no "
                         "controls); going on without it\n";
    QCOMPARE(run.err, told.toUtf8());
}

// DTR and RTS off and on again and a break between, as SET-CONTROL on a serial server of the
// test's own: in the script's order, after the open's own, the break held for its time.
void ZeltorctlScriptTest::modemLinesAndBreakReachTheFarEnd() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script =
        writeFile(dir, "script.txt", "dtr off\nrts off\nbreak 500\nrts on\ndtr on\nsend\n");
    ControlRecorder server;
    Zeltorctl run;
    run.start({"--port", server.url(), "run", script});
    const QDeadlineTimer deadline(10000);
    while (server.data.size() < 6 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        run.collect();
    }
    QCOMPARE(run.finish(), 0);
    QCOMPARE(server.data, QByteArray("\x80\0\0\0\0\x80", 6));
    using T = TelnetComPort;
    // The open's: no flow control, DTR and RTS on; then the script's.
    const QList<int> controls = {T::ControlDtrOff,   T::ControlRtsOff, T::ControlBreakOn,
                                 T::ControlBreakOff, T::ControlRtsOn,  T::ControlDtrOn};
    QVERIFY2(server.controls.size() >= controls.size(), run.err.constData());
    const qsizetype first = server.controls.size() - controls.size();
    QCOMPARE(server.controls.mid(first), controls);
    QCOMPARE(server.controls.mid(0, first),
             (QList<int>{T::ControlNoFlow, T::ControlDtrOn, T::ControlRtsOn}));
    const qint64 held = server.times[first + 3] - server.times[first + 2];
    // On the far end's clock: however late the first command came, not half the time early.
    QVERIFY2(held >= 250, qPrintable(QString::number(held)));
}

QTEST_GUILESS_MAIN(ZeltorctlScriptTest)
#include "tst_zeltorctl_script.moc"
