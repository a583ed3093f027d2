#include "CliTexts.h"
#include "PtyPeer.h"
#include "TestPorts.h"
#include "ZeltorctlProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

// zeltorctl session as a rig program holds it: the real binary as a child, its standard input
// and output pipes the test writes and reads one line at a time, its port a pseudo-terminal whose
// far end the test plays.
class ZeltorctlSessionTest : public QObject {
    Q_OBJECT
private slots:
    void answersComeAsRequestsDoOnOneOpen();
    void eachRequestAndItsAnswer_data();
    void eachRequestAndItsAnswer();
    void aMissLeavesTheSessionInStep();
    void textForAPerson();
    void theEndClosesThePort_data();
    void theEndClosesThePort();
    void aLostPortAnswersTheRequestInHand();
    void theDocumentedRigRuns();
};

namespace {

// Opens and closes of the pseudo-terminal's slave as the kernel tells them (inotify). A
// pseudo-terminal has no modem lines to read back (TIOCMGET fails on both sides), and DTR rises
// at a port's open and falls at its close: the opens and closes are its toggles.
class OpenWatch {
public:
    explicit OpenWatch(const QString& path)
        : m_handle(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(m_handle, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE);
    }
    ~OpenWatch() { ::close(m_handle); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // The events so far, counted.
    void take() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_handle, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opens += (event->mask & IN_OPEN) ? 1 : 0;
                closes += (event->mask & IN_CLOSE) ? 1 : 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }
    int opens = 0;
    int closes = 0;

private:
    int m_handle;
};

// A session: requests written one at a time, answers read one line at a time as they come.
struct Session {
    Zeltorctl run;
    qsizetype taken = 0; // of run.out

    void start(const QStringList& arguments) {
        run.process->start(QStringLiteral(ZELTORCTL_BINARY), arguments);
        run.process->waitForStarted(10000);
    }
    void ask(const QByteArray& request) {
        run.process->write(request + '\n');
        run.process->waitForBytesWritten(10000);
    }
    // The next line of standard output, waited for; empty when none came in time.
    QByteArray next(int timeoutMs = 10000) {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const qsizetype end = run.collect().indexOf('\n', taken);
            if (end >= 0) {
                const QByteArray line = run.out.mid(taken, end - taken);
                taken = end + 1;
                return line;
            }
            if (deadline.hasExpired() || run.process->state() == QProcess::NotRunning)
                return {};
            QCoreApplication::processEvents();
            run.process->waitForReadyRead(10);
        }
    }
    QJsonObject answer(int timeoutMs = 10000) {
        return QJsonDocument::fromJson(next(timeoutMs)).object();
    }
    QJsonObject ask(const QByteArray& request, int timeoutMs) {
        ask(request);
        return answer(timeoutMs);
    }
};

// The keys of `wanted` have these values in `answer` (which may hold more).
bool holds(const QJsonObject& answer, const QJsonObject& wanted) {
    for (auto at = wanted.begin(); at != wanted.end(); ++at)
        if (answer.value(at.key()) != at.value())
            return false;
    return true;
}

QByteArray shown(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

void ZeltorctlSessionTest::answersComeAsRequestsDoOnOneOpen() {
    PtyPeer peer;
    OpenWatch watch(peer.slavePath());
    // One send on its own opens the device as a port does: what one open costs in toggles.
    Zeltorctl once;
    once.start({"--port", peer.linkPath(), "send", "--wait", "0"});
    QCOMPARE(peer.read(6, 10000).size(), 6);
    QCOMPARE(once.finish(), 0);
    watch.take();
    const int opensOfOneOpen = watch.opens;
    QVERIFY(opensOfOneOpen > 0);
    QCOMPARE(watch.closes, watch.opens);
    watch.opens = watch.closes = 0;

    Session session;
    session.start({"--json", "--port", peer.linkPath(), "session"});
    QJsonObject answer =
        session.ask(R"({"send": {"inst": 22, "write": true, "arg": 1000}, "id": 1})", 20000);
    QVERIFY2(holds(answer, {{"answer", "send"},
                            {"id", 1},
                            {"sent", QJsonArray{128, 150, 232, 3, 0, 1}},
                            {"fields", QJsonArray{"128", "150", "232", "3", "0", "1"}}}),
             shown(answer));
    QVERIFY(!answer.value("time").toString().isEmpty());
    QCOMPARE(peer.read(6).toHex(' '), bytes({128, 150, 232, 3, 0, 1}).toHex(' '));
    watch.take();
    const int opensAtFirstAnswer = watch.opens;

    // The device answers while nobody expects, in two groups; the rig thinks for 2 s, then
    // expects what came. Its request is read when it comes, not at the end of the input.
    peer.write(bytes({128, 10, 1}));
    peer.write(bytes({0, 0, 139}));
    QTest::qWait(2000);
    answer = session.ask(R"({"expect": [128, 10, 1, 0, 0, "$8b"], "within": 5000, "id": "status"})",
                         10000);
    QVERIFY2(holds(answer, {{"answer", "expect"},
                            {"id", "status"},
                            {"met", true},
                            {"came", QJsonArray{128, 10, 1, 0, 0, 139}}}),
             shown(answer));

    // An expect waits for bytes that come after it; its answer comes with them.
    session.ask("expect 1 2 3 within 10000");
    peer.write(bytes({1, 2}));
    peer.write(bytes({3}));
    answer = session.answer();
    QVERIFY2(holds(answer, {{"answer", "expect"}, {"met", true}}), shown(answer));

    // A rate change on the open port: the line's rate changes, the port stays open.
    answer = session.ask("baud 115200", 10000);
    QVERIFY2(holds(answer, {{"answer", "baud"}, {"rate", 115200}}), shown(answer));
    termios settings = peer.lineSettings();
    QCOMPARE(::cfgetospeed(&settings), speed_t(B115200));
    answer = session.ask("send --arg 5", 10000);
    QVERIFY2(holds(answer, {{"sent", QJsonArray{128, 0, 5, 0, 0, 133}}}), shown(answer));
    QCOMPARE(peer.read(6).size(), 6);

    // Between the first answer and the last the device was neither closed nor opened again.
    watch.take();
    QCOMPARE(watch.closes, 0);
    QCOMPARE(watch.opens, opensAtFirstAnswer);
    QCOMPARE(watch.opens, opensOfOneOpen);

    // The close is answered once the port is closed.
    answer = session.ask(R"({"close": true, "id": 9})", 10000);
    QVERIFY2(holds(answer, {{"answer", "close"}, {"id", 9}}), shown(answer));
    watch.take();
    QVERIFY(watch.closes >= 1);
    QCOMPARE(watch.closes, watch.opens);
    QCOMPARE(session.run.finish(), 0);
    QCOMPARE(session.run.err, QByteArray());
}

void ZeltorctlSessionTest::eachRequestAndItsAnswer_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("device"); // what the far end sends once the request is written
    QTest::addColumn<QJsonObject>("wanted");
    QTest::addColumn<int>("status"); // of the session, closed after this request

    QTest::newRow("send: the default frame")
        << QByteArray(R"({"send": {}})") << QByteArray()
        << QJsonObject{{"answer", "send"}, {"sent", QJsonArray{128, 0, 0, 0, 0, 128}}} << 0;
    QTest::newRow("send: six field texts")
        << QByteArray(R"({"send": {"fields": ["128", "abc", -1, "", 0, "7"]}})") << QByteArray()
        << QJsonObject{{"sent", QJsonArray{128, 0, 255, 0, 0, 7}},
                       {"fields", QJsonArray{"128", "abc", "-1", "", "0", "7"}}}
        << 0;
    QTest::newRow("send: an instruction by name, as a script line")
        << QByteArray("send --inst move_absolute --write --arg 1000") << QByteArray()
        << QJsonObject{{"sent", QJsonArray{128, 150, 232, 3, 0, 1}}} << 0;
    QTest::newRow("expect: met by a reply in two groups")
        << QByteArray(R"({"expect": [128, 0, 0, 0, 0, 128], "within": 5000})")
        << bytes({128, 0, 0, 0, 0, 128})
        << QJsonObject{{"met", true}, {"expected", QJsonArray{128, 0, 0, 0, 0, 128}}} << 0;
    QTest::newRow("expect: any byte in the middle")
        << QByteArray(R"({"expect": [128, "*", 1], "within": 5000})") << bytes({128, 77, 1})
        << QJsonObject{{"met", true},
                       {"expected", QJsonArray{128, "*", 1}},
                       {"came", QJsonArray{128, 77, 1}}}
        << 0;
    QTest::newRow("expect: a frame with a good checksum, as a script line")
        << QByteArray("expect frame within 5000") << bytes({128, 10, 1, 0, 0, 139})
        << QJsonObject{{"met", true}, {"frame", true}, {"came", QJsonArray{128, 10, 1, 0, 0, 139}}}
        << 0;
    QTest::newRow("expect: a byte differs")
        << QByteArray(R"({"expect": [128, 10, 1], "within": 5000})") << bytes({128, 11, 1})
        << QJsonObject{{"met", false}, {"came", QJsonArray{128, 11, 1}}, {"why", "byte 2 differs"}}
        << 1;
    QTest::newRow("expect: timed out with part of it")
        << QByteArray(R"({"expect": [128, 10, 1], "within": 300})") << bytes({128})
        << QJsonObject{{"met", false}, {"came", QJsonArray{128}}, {"why", "timed out after 300 ms"}}
        << 1;
    QTest::newRow("sleep, with an id")
        << QByteArray(R"({"sleep": 20, "id": [1, "a"]})") << QByteArray()
        << QJsonObject{{"answer", "sleep"}, {"ms", 20}, {"id", QJsonArray{1, "a"}}} << 0;
    QTest::newRow("baud 0 keeps the device's rate")
        << QByteArray(R"({"baud": 0})") << QByteArray()
        << QJsonObject{{"answer", "baud"}, {"rate", 9600}} << 0;

    QTest::newRow("dtr on a pseudo-terminal: it has none, and the answer says so")
        << QByteArray(R"({"dtr": false, "id": 5})") << QByteArray()
        << QJsonObject{{"answer", "dtr"}, {"id", 5}, {"on", false}, {"set", false}} << 0;
    QTest::newRow("break: held for its time, then let go")
        << QByteArray("break 20") << QByteArray() << QJsonObject{{"answer", "break"}, {"set", true}}
        << 0;

    const auto refused = [](const char* message) {
        return QJsonObject{{"error", message}, {"kind", "usage"}, {"status", 64}};
    };
    QTest::newRow("refused: an unknown request")
        << QByteArray("frobnicate 3") << QByteArray()
        << refused("unknown request 'frobnicate' (send, expect, sleep, baud, dtr, rts, break, "
                   "close, or a JSON object)")
        << 64;
    QTest::newRow("refused: no JSON") << QByteArray(R"({"send": )") << QByteArray()
                                      << QJsonObject{{"kind", "usage"}, {"status", 64}} << 64;
    QTest::newRow("refused: two requests in one object, its id kept")
        << QByteArray(R"({"send": {}, "sleep": 5, "id": 4})") << QByteArray()
        << QJsonObject{{"kind", "usage"}, {"id", 4}} << 64;
    QTest::newRow("refused: an unknown frame option, named as its request")
        << QByteArray(R"({"send": {"speed": 3}})") << QByteArray()
        << QJsonObject{{"answer", "send"},
                       {"error", "send: unknown frame option --speed=3"},
                       {"kind", "usage"}}
        << 64;
    QTest::newRow("refused: an unknown instruction")
        << QByteArray("send --inst 24") << QByteArray()
        << QJsonObject{{"answer", "send"}, {"kind", "usage"}} << 64;
    QTest::newRow("refused: no byte")
        << QByteArray(R"({"expect": [300]})") << QByteArray()
        << refused("expect: '300' is no byte (0-255, decimal, $hex or 0xhex, or *)") << 64;
    QTest::newRow("refused: a rate that is none")
        << QByteArray("baud fast") << QByteArray()
        << refused("baud takes a line rate in bits per second (a whole number; 0 keeps the "
                   "device's rate), not 'fast'")
        << 64;
    QTest::newRow("refused: dtr takes on or off")
        << QByteArray("dtr maybe") << QByteArray() << refused("dtr takes on or off") << 64;
    QTest::newRow("refused: a line too long to hold")
        << QByteArray(1100000, 'x') << QByteArray()
        << refused("a request of 1,100,000 bytes; one takes at most 1,048,576 (one a line)") << 64;
}

void ZeltorctlSessionTest::eachRequestAndItsAnswer() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, device);
    QFETCH(QJsonObject, wanted);
    QFETCH(int, status);
    PtyPeer peer;
    Session session;
    session.start({"--json", "--port", peer.linkPath(), "session"});
    // Requests are read once the port is open: what the device sends after this answer comes
    // after the open.
    QVERIFY(holds(session.ask(R"({"sleep": 0})", 20000), {{"answer", "sleep"}}));
    session.ask(request);
    for (const QByteArray& group : {device.left(device.size() / 2), device.mid(device.size() / 2)})
        if (!group.isEmpty())
            peer.write(group);
    const QJsonObject answer = session.answer();
    QVERIFY2(holds(answer, wanted), shown(answer));
    // A refused request leaves the session open: the next one is answered.
    QVERIFY2(holds(session.ask(R"({"sleep": 0})", 10000), {{"answer", "sleep"}}),
             session.run.out.constData());
    session.ask("close");
    QVERIFY(holds(session.answer(), {{"answer", "close"}}));
    QCOMPARE(session.run.finish(), status);
    QCOMPARE(session.run.err, QByteArray());
}

void ZeltorctlSessionTest::aMissLeavesTheSessionInStep() {
    PtyPeer peer;
    Session session;
    session.start({"--json", "--port", peer.linkPath(), "session"});
    // A wrong answer: the six bytes told as what came are taken with the miss...
    QVERIFY(holds(session.ask(R"({"send": {"arg": 1}})", 20000), {{"answer", "send"}}));
    QCOMPARE(peer.read(6).size(), 6);
    peer.write(bytes({128, 0, 9, 0, 0, 137}));
    QJsonObject answer =
        session.ask(R"({"expect": [128, 0, 1, 0, 0, 129], "within": 5000})", 10000);
    QVERIFY2(holds(answer, {{"met", false}, {"came", QJsonArray{128, 0, 9, 0, 0, 137}}}),
             shown(answer));
    // ...so that the next exchange reads its own answer.
    QVERIFY(holds(session.ask(R"({"send": {"arg": 2}})", 10000), {{"answer", "send"}}));
    peer.write(peer.read(6));
    answer = session.ask(R"({"expect": [128, 0, 2, 0, 0, 130], "within": 5000})", 10000);
    QVERIFY2(holds(answer, {{"met", true}}), shown(answer));
    session.run.process->closeWriteChannel();
    QCOMPARE(session.run.finish(), 1); // the first miss
}

void ZeltorctlSessionTest::textForAPerson() {
    PtyPeer peer;
    QTemporaryDir dir;
    const QString log = dir.filePath("session.log");
    Session session;
    session.start({"--port", peer.linkPath(), "--log", log, "session"});
    session.ask("send --inst 10");
    QCOMPARE(session.next(), QByteArray("MSG Sent: 128 10 0 0 0 138"));
    peer.write(bytes({128, 10, 1, 0, 0, 139}));
    QCOMPARE(session.next(), QByteArray("MSG Recv: 128 10 1 0 0 139 "));
    session.ask("expect 128 10 1 0 0 139");
    QVERIFY(QRegularExpression("^met: 128 10 1 0 0 139 \\(\\d+ ms\\)$")
                .match(QString::fromUtf8(session.next()))
                .hasMatch());
    session.ask("# a comment, and a blank line, get no answer");
    session.ask("");
    session.ask("expect 5 within 0");
    QCOMPARE(session.next(), QByteArray("missed: expected 5, came nothing (timed out after 0 ms)"));
    session.ask("sleep 10");
    QCOMPARE(session.next(), QByteArray("slept 10 ms"));
    session.ask("baud 19200");
    QCOMPARE(session.next(), QByteArray("rate: 19200"));
    session.ask("send --fields 1,2,3");
    QCOMPARE(session.next(), QByteArray("error (usage, 64): --fields takes six texts separated by "
                                        "commas, BYTE1 first; '1,2,3' has 3"));
    session.ask("close");
    QCOMPARE(session.next(), QByteArray("closed"));
    QCOMPARE(session.run.finish(), 1);

    // The log file has every line with its time, in order, besides the port's own events.
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> logged = file.readAll().split('\n');
    QList<QByteArray> printed = session.run.out.split('\n');
    printed.removeLast();
    qsizetype at = 0;
    for (const QByteArray& line : logged)
        if (at < printed.size() && line.mid(line.indexOf(' ') + 1) == printed[at])
            ++at;
    QCOMPARE(at, printed.size());
}

void ZeltorctlSessionTest::theEndClosesThePort_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("status");
    QTest::newRow("standard input closed") << "eof" << 0;
    QTest::newRow("SIGTERM while an expect waits") << "term" << 143;
    QTest::newRow("SIGINT while waiting for a request") << "int" << 130;
    QTest::newRow("SIGHUP while a sleep runs") << "hup" << 129;
}

void ZeltorctlSessionTest::theEndClosesThePort() {
    QFETCH(QString, end);
    QFETCH(int, status);
    PtyPeer peer;
    Session session;
    session.start({"--json", "--port", peer.linkPath(), "session"});
    QVERIFY(holds(session.ask(R"({"send": {}})", 20000), {{"answer", "send"}}));
    QCOMPARE(peer.read(6).size(), 6);
    const auto pid = pid_t(session.run.process->processId());
    if (end == "eof") {
        session.run.process->closeWriteChannel();
    } else if (end == "term") {
        session.ask(R"({"expect": [1], "within": 60000})");
        ::kill(pid, SIGTERM);
    } else if (end == "int") {
        ::kill(pid, SIGINT);
    } else {
        session.ask(R"({"sleep": 60000})");
        ::kill(pid, SIGHUP);
    }
    QCOMPARE(session.run.finish(), status);
    QCOMPARE(session.run.err, QByteArray());
    // The port was closed and let go: it opens again at once, with nobody holding it.
    auto port = portFor(peer);
    port->setOpen(true);
    QVERIFY(port->Open());
}

void ZeltorctlSessionTest::aLostPortAnswersTheRequestInHand() {
    PtyPeer peer;
    // The child must not inherit the far end, or closing it here would not hang up the line.
    QVERIFY(::fcntl(peer.master(), F_SETFD, FD_CLOEXEC) == 0);
    Session session;
    session.start({"--json", "--port", peer.linkPath(), "session"});
    QVERIFY(holds(session.ask(R"({"send": {}})", 20000), {{"answer", "send"}}));
    QCOMPARE(peer.read(6).size(), 6);
    session.ask(R"({"expect": [128], "within": 60000, "id": 2})");
    peer.closeMaster();
    // The expect's answer when the loss met it in hand; an answer of its own when the loss came
    // before the request was read.
    const QJsonObject answer = session.answer();
    QVERIFY2(holds(answer, {{"kind", "port"}, {"status", 2}}), shown(answer));
    if (answer.contains("id"))
        QVERIFY2(holds(answer, {{"answer", "expect"}, {"id", 2}}), shown(answer));
    QVERIFY(answer.value("error").toString().contains("disconnected"));
    QCOMPARE(session.run.finish(), 2);
    QVERIFY(session.run.err.contains("disconnected"));
}

void ZeltorctlSessionTest::theDocumentedRigRuns() {
    // The rig of the documentation, as printed there, against the played device.
    const QString rigPath = QStringLiteral(ZELTOR_SOURCE_DIR "/docs/session_rig.py");
    QFile rig(rigPath);
    QVERIFY(rig.open(QIODevice::ReadOnly));
    const QByteArray rigText = rig.readAll();
    QFile page(QStringLiteral(ZELTOR_SOURCE_DIR "/docs/session.md"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    QVERIFY2(page.readAll().contains("```python\n" + rigText + "```\n"),
             "docs/session.md shows docs/session_rig.py as it is");
    QVERIFY(rigText.count('\n') <= 25);

    QTemporaryDir dir;
    const QString replies = dir.filePath("replies");
    QFile file(replies);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("on * * * * * * reply 128 10 1 0 0 139\n");
    file.close();
    Zeltorctl device;
    device.start({"serve", "--pty", "--replies", replies});
    QVERIFY(device.waitForOutput("\n"));
    const QString farEnd =
        QString::fromUtf8(device.out).section(QStringLiteral("far end: "), 1).section('\n', 0, 0);
    QVERIFY2(farEnd.startsWith("/dev/"), device.out.constData());

    QProcess python;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", QFileInfo(QStringLiteral(ZELTORCTL_BINARY)).absolutePath() + ':' +
                                   environment.value("PATH"));
    python.setProcessEnvironment(environment);
    python.start("python3", {rigPath, farEnd});
    QVERIFY(python.waitForFinished(60000));
    const QByteArray out = python.readAllStandardOutput();
    QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0,
             (out + python.readAllStandardError()).constData());
    QCOMPARE(out.count("met"), 3);
    ::kill(pid_t(device.process->processId()), SIGTERM);
    device.finish();
}

QTEST_GUILESS_MAIN(ZeltorctlSessionTest)
#include "tst_zeltorctl_session.moc"
