/*
 * Starts the real zeltorctl as a child process and plays the other side: the device on a
 * pseudo-terminal, or the host when zeltorctl itself serves as the device. The tests compare the
 * bytes on the line, the printed output and the exit status: 0 for success, 1 for an expectation
 * not met, 2 for trouble with a port, device or link, 64 for wrong usage, and 128 plus the
 * signal's number. Where they can, they wait for something visible, such as a frame, a link or a
 * printed line; fixed pauses mostly show that nothing comes. Tests that need root or bash skip
 * themselves.
 */
#include "CliTexts.h"
#include "DeviceHolder.h"
#include "HelperRun.h"
#include "MappedPortDirectory.h"
#include "OptionTable.h"
#include "PrivateDev.h"
#include "PtyPeer.h"
#include "TestPorts.h"
#include "ZeltorctlProcess.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// zeltorctl as scripts and rigs use it: the real binary as a child, its port a pseudo-terminal
// whose far end the test plays.
class ZeltorctlTest : public QObject {
    Q_OBJECT
private slots:
    void sendPutsTheWindowsFrameOnTheLine_data();
    void sendPutsTheWindowsFrameOnTheLine();
    void sendLogsEachReceivedGroupAsTheWindowDoes();
    void baudByTheWindowsRule_data();
    void baudByTheWindowsRule();
    void expectations_data();
    void expectations();
    void scriptFromStandardInput();
    void serveAnswersByRepliesOrEchoes_data();
    void serveAnswersByRepliesOrEchoes();
    void serveReplacesALinkLeftBehind();
    void serveOnAPortUntilTheDeviceGoes();
    void serveRegainsStepAfterAStrayByte_data();
    void serveRegainsStepAfterAStrayByte();
    void failuresAreOneLineWithTheirStatus_data();
    void failuresAreOneLineWithTheirStatus();
    void aFailedExpectationCutsItsByteLists();
    void aFullOutputBufferNamesLineAndPort();
    void aHeldPortNamesItsHolder();
    void permissionDeniedNamesDeviceAndGroup_data();
    void permissionDeniedNamesDeviceAndGroup();
    void serveStartedThroughSudoGivesTheFarEndToTheUser();
    void signalEndsTheRunWithTheLogComplete_data();
    void signalEndsTheRunWithTheLogComplete();
    void jsonLinesParse();
    void portsListWithoutFailing();
    void portsListAPortOfAPrivateDev();
    void helpForEveryCommand();
    void completion_data();
    void completion();
    void everyDeclaredOptionIsInHelpManPageAndCompletion();
    void everyValueCompletesAsItsRowSays();
};

namespace {

// Lines the run printed for groups it received, as text or as JSON.
qsizetype receivedLines(Zeltorctl& run) {
    // Counts over all the output so far, in both forms, because the run may have been started with
    // --json. Callers compare two counts instead of looking for one particular line.
    const QByteArray& out = run.collect();
    return out.count("MSG Recv: ") + out.count("\"direction\":\"received\"");
}

// The far end of a port run by zeltorctl: reads each frame and answers with `groups`, one write
// each, the next only once the run has printed the last (or has ended, or kept quiet for long),
// so that the port sees them apart however loaded the machine is.
void answerFrames(PtyPeer& peer, Zeltorctl& run, int frames, const QList<QByteArray>& groups) {
    for (int i = 0; i < frames; ++i) {
        const QByteArray frame = peer.read(6, 10000);
        // A frame that did not arrive whole within 10 seconds gets no answer; the caller's own
        // checks of status and output then report the failure.
        if (frame.size() < 6)
            return;
        for (const QByteArray& group : groups) {
            // The count must be taken before the write: a line printed quickly would otherwise
            // already be in it, and the loop below would wait out its whole 5 seconds.
            const qsizetype before = receivedLines(run);
            peer.write(group);
            const QDeadlineTimer printed(5000);
            // Waiting on the process in short steps also takes in its output and notices its end,
            // as no event loop runs here.
            while (receivedLines(run) == before && run.process->state() != QProcess::NotRunning &&
                   !printed.hasExpired())
                run.process->waitForReadyRead(5);
        }
    }
}

} // namespace

// The wire column holds the bytes sent and the line column the text printed. The two differ where
// a field's text is not the decimal value of its byte.
void ZeltorctlTest::sendPutsTheWindowsFrameOnTheLine_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("line");
    QTest::newRow("default frame")
        << QStringList{} << bytes({0x80, 0, 0, 0, 0, 0x80}) << "MSG Sent: 128 0 0 0 0 128";
    // 0x96 is instruction 22 with 128 added for write. 1000 is 0x0003E8, sent low byte first, and
    // the sum 128 + 150 + 232 + 3 = 513 leaves 1 in a byte.
    QTest::newRow("write inst 22 arg 1000")
        << QStringList{"--inst", "22", "--write", "--arg", "1000"}
        << bytes({0x80, 0x96, 0xE8, 0x03, 0x00, 0x01}) << "MSG Sent: 128 150 232 3 0 1";
    // -1 fills the three argument bytes with 255. The sum is 128 + 22 + 3 * 255 = 915, and 915 - 3
    // * 256 = 147, which is 0x93.
    QTest::newRow("inst by name, negative arg")
        << QStringList{"--inst", "move_absolute", "--arg=-1"}
        << bytes({0x80, 22, 0xFF, 0xFF, 0xFF, 0x93}) << "MSG Sent: 128 22 255 255 255 147";
    // The printed line keeps abc while the wire carries 0; the sum counts the 0 as well, so the
    // last byte is 10.
    QTest::newRow("start text that is no number counts as 0")
        << QStringList{"--start", "abc", "--inst", "INST_TAV_STATUS"} << bytes({0, 10, 0, 0, 0, 10})
        << "MSG Sent: abc 10 0 0 0 10";
    QTest::newRow("inst with a blank before it")
        << QStringList{"--inst", " 22"} << bytes({0x80, 22, 0, 0, 0, 0x96})
        << "MSG Sent: 128 22 0 0 0 150";
    QTest::newRow("inst with a blank after it, short options")
        << QStringList{"--inst", "22 ", "-b", "19200"} << bytes({0x80, 22, 0, 0, 0, 0x96})
        << "MSG Sent: 128 22 0 0 0 150";
    // Six given texts are sent as they stand, with no sum worked out: the last byte is the 7 that
    // was typed. 300 becomes 300 - 256 = 44 and -1 becomes 255. The empty text counts as 0 and
    // leaves two blanks side by side in the printed line.
    QTest::newRow("fields abc, -1 and an empty text")
        << QStringList{"--fields", "abc,-1,,300,0,7"} << bytes({0, 0xFF, 0, 44, 0, 7})
        << "MSG Sent: abc -1  300 0 7";
}

void ZeltorctlTest::sendPutsTheWindowsFrameOnTheLine() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, wire);
    QFETCH(QString, line);
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    Zeltorctl run;
    // A close discards what the pty's far end has not read yet: the run waits for no answer
    // but stays open a while, so that a test slowed by a loaded machine reads the frame first.
    run.start(QStringList{"--port", peer.linkPath(), "send", "--wait", "500"} + options);
    const QByteArray got = peer.read(6, 10000);
    if (got != wire) {
        // What the run made of it tells a port it could not open from a frame that got lost.
        const int status = run.finish();
        QFAIL(qPrintable(QStringLiteral("on the line: %1; status %2; %3%4")
                             .arg(QString::fromLatin1(got.toHex(' ')))
                             .arg(status)
                             .arg(QString::fromUtf8(run.out), QString::fromUtf8(run.err))));
    }
    // Finishing comes after the read, for the run's close would throw away a frame still waiting
    // to be read.
    QCOMPARE(run.finish(), 0);
    QCOMPARE(lines(run.out), QStringList{line});
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(peer.read(1, 100), QByteArray()); // nothing after the six bytes
}

void ZeltorctlTest::sendLogsEachReceivedGroupAsTheWindowDoes() {
    PtyPeer peer;
    Zeltorctl run;
    // The wait has to outlast both groups, since the second is written only after the first has
    // been printed.
    run.start({"--port", peer.linkPath(), "send", "--wait", "1500"});
    answerFrames(peer, run, 1, {bytes({128, 0, 0}), bytes({0, 255, 128})});
    QCOMPARE(run.finish(), 0);
    // A received line ends in a blank and a sent one does not. The two groups must stay two lines,
    // although together they are as long as one frame.
    QCOMPARE(lines(run.out), (QStringList{"MSG Sent: 128 0 0 0 0 128", "MSG Recv: 128 0 0 ",
                                          "MSG Recv: 0 255 128 "}));
}

// An empty text means that no rate is given, and a text that begins with a dash is passed on as
// ready-made arguments.
void ZeltorctlTest::baudByTheWindowsRule_data() {
    QTest::addColumn<QString>("baud");
    QTest::addColumn<int>("rate");
    QTest::newRow("a rate") << "57600" << 57600;
    QTest::newRow("hex") << "$4B0" << 1200;
    QTest::newRow("not given: 9600") << "" << 9600;
    // 38400 is what the test sets on the line beforehand. It differs from the default of 9600, so
    // keeping the rate and falling back to the default cannot be confused.
    QTest::newRow("0 keeps the device's") << "0" << 38400;
    QTest::newRow("short form") << "-b 57600" << 57600;
}

void ZeltorctlTest::baudByTheWindowsRule() {
    QFETCH(QString, baud);
    QFETCH(int, rate);
    PtyPeer peer;
    // The peer's present settings are changed and written back, so that only the speed differs
    // from what the line had.
    termios settings = peer.lineSettings();
    ::cfsetospeed(&settings, B38400);
    ::cfsetispeed(&settings, B38400);
    QVERIFY(peer.setLineSettings(settings));
    Zeltorctl run;
    QStringList arguments{"send", "--port", peer.linkPath(), "--wait", "300"};
    if (baud.startsWith('-'))
        arguments << baud.split(' ');
    else if (!baud.isEmpty())
        arguments << "--baud" << baud;
    run.start(arguments);
    // The frame's arrival shows that the port is open and its rate set. The speed is therefore
    // read after it, and before the run is finished.
    QCOMPARE(peer.read(6, 10000).size(), 6);
    const speed_t speed = ::cfgetospeed(&(settings = peer.lineSettings()));
    // The B constants need not equal the rates they stand for, so they are mapped back to numbers.
    // A speed outside the table becomes -1 and fails the comparison.
    const std::map<speed_t, int> rates{
        {B1200, 1200}, {B9600, 9600}, {B38400, 38400}, {B57600, 57600}};
    QCOMPARE(rates.count(speed) ? rates.at(speed) : -1, rate);
    QCOMPARE(run.finish(), 0);
}

void ZeltorctlTest::expectations_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QList<QByteArray>>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QByteArray echo = "# the device echoes\n\nsend --inst 3\nexpect 128 3 0 0 0 $83\n";
    QTest::newRow("met") << echo << QList<QByteArray>{bytes({128, 3, 0, 0, 0, 131})} << 0 << "";
    // answerFrames writes the second half only once the first has been printed, so the expect
    // really has to be met from two separate groups.
    QTest::newRow("met by a reply split 3 and 3")
        << echo << QList<QByteArray>{bytes({128, 3, 0}), bytes({0, 0, 131})} << 0 << "";
    // Only the third byte differs, 9 in place of 0. The error column gives the beginning of the
    // message, which may go on after it.
    QTest::newRow("failed: exit 1 with the line number")
        << echo << QList<QByteArray>{bytes({128, 3, 9, 0, 0, 131})} << 1
        << "script:4: @: expected 128 3 0 0 0 131, came 128 3 9 0 0 131";
    QTest::newRow("timed out: what came")
        << QByteArray("send --inst 3\nexpect 128 3 0 0 0 131 within 1500\n")
        << QList<QByteArray>{bytes({128, 3})} << 1
        << "script:2: @: expected 128 3 0 0 0 131, came 128 3 (timed out after 1500 ms)";
    // One group of six bytes serves both expects: the first takes three and must leave the other
    // three for the second.
    QTest::newRow("two expects take one reply in turn")
        << QByteArray("send\nexpect 128 0 0\nexpect 0 0x00 128 within 500\n")
        << QList<QByteArray>{bytes({128, 0, 0, 0, 0, 128})} << 0 << "";
}

void ZeltorctlTest::expectations() {
    QFETCH(QByteArray, script);
    QFETCH(QList<QByteArray>, answer);
    QFETCH(int, status);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "script", script);
    // The child inherits the current folder, so the bare name "script" finds the file and appears
    // in the message without a path.
    QVERIFY(QDir::setCurrent(dir.path())); // so the message names the script as given
    PtyPeer peer;
    // The rows are laid out before any pseudo-terminal exists, so the port's path can only be
    // filled in here.
    error.replace('@', peer.linkPath()); // the port, named in the message
    Zeltorctl run;
    run.start({"run", "--port", peer.linkPath(), "script"});
    answerFrames(peer, run, 1, answer);
    QCOMPARE(run.finish(), status);
    if (error.isEmpty()) {
        QCOMPARE(run.err, QByteArray());
    } else {
        QVERIFY2(run.err.startsWith("zeltorctl: " + error.toUtf8()), run.err.constData());
        // One line end in all: the error is a single line, without usage text or a second message
        // after it.
        QCOMPARE(run.err.count('\n'), 1);
    }
    // The sent line has to be printed also when the expectation fails afterwards.
    QVERIFY(lines(run.out).first().startsWith("MSG Sent: 128 "));
}

void ZeltorctlTest::scriptFromStandardInput() {
    PtyPeer peer;
    Zeltorctl run;
    // "-" in place of a file name makes run read its script from standard input, which is the
    // second argument of start.
    run.start({"run", "--port", peer.linkPath(), "-"},
              "send --arg 0x10203\nexpect 128 0 3 2 1 134 within 5000\n");
    // 0x10203 goes out low byte first as 3 2 1, and the sum is 128 + 3 + 2 + 1 = 134. Sending the
    // frame back meets the expect.
    const QByteArray frame = peer.read(6, 10000);
    QCOMPARE(frame.toHex(' '), bytes({128, 0, 3, 2, 1, 134}).toHex(' '));
    peer.write(frame);
    QCOMPARE(run.finish(), 0);
    QCOMPARE(lines(run.out),
             (QStringList{"MSG Sent: 128 0 3 2 1 134", "MSG Recv: 128 0 3 2 1 134 "}));
}

void ZeltorctlTest::serveAnswersByRepliesOrEchoes_data() {
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("answer");
    // The last rule matches whatever the others leave and answers nothing. It has to stay last,
    // because the first match wins.
    const QByteArray rules = "# status asks get the state\n"
                             "on 128 10 * * * * reply 128 10 1 0 0 139\n"
                             "on $80 0 0 0 0 $80 reply 1 2 3\n"
                             "on * * * * * * reply\n";
    // Empty replies mean that serve is started without --replies, and then it echoes.
    QTest::newRow("echo") << QByteArray() << bytes({128, 22, 232, 3, 0, 1})
                          << bytes({128, 22, 232, 3, 0, 1});
    // The frame's last byte is 8, although the others add up to 156: the rule looks only at the
    // 128 and the 10, and the device answers.
    QTest::newRow("first match wins, * any byte")
        << rules << bytes({128, 10, 5, 6, 7, 8}) << bytes({128, 10, 1, 0, 0, 139});
    QTest::newRow("default frame") << rules << bytes({128, 0, 0, 0, 0, 128}) << bytes({1, 2, 3});
    QTest::newRow("empty reply is silence") << rules << bytes({1, 2, 3, 4, 5, 6}) << QByteArray();
}

void ZeltorctlTest::serveAnswersByRepliesOrEchoes() {
    QFETCH(QByteArray, replies);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, answer);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyUSB5-%1").arg(::getpid()));
    // At 110 bit/s the device waits 364 ms of silence before it drops a partial frame: the
    // frame's two parts below come well within that.
    QStringList arguments{"--baud", "110", "serve", "--pty", "--link", link};
    if (!replies.isEmpty())
        arguments << "--replies" << writeFile(dir, "replies", replies);
    Zeltorctl serve;
    serve.start(arguments);
    // The link appearing is the sign that the device can be opened; opening the port earlier would
    // find no such path.
    QVERIFY(waitForPath(link));

    // The test plays the window's side with a port of the serial core.
    PtyPeer unused;
    // portFor needs a peer to build a port, but this one plays no part: the directory set next
    // leads the same port number to the served link. That has to happen before setOpen, which
    // looks the path up.
    auto port = portFor(unused);
    port->setPortDirectory(
        std::make_shared<MappedPortDirectory>(std::map<quint16, QString>{{TestPortNumber, link}}));
    port->setOpen(true);
    QByteArray got;
    QObject::connect(port.get(), &TSerialPort::TriggerAvail, port.get(),
                     [&](TSerialPort*, quint16 count) {
                         for (quint16 i = 0; i < count; ++i)
                             got.append(char(port->ReceiveByte()));
                     });
    // In two parts: the device answers a frame once it is whole.
    for (int i = 0; i < 3; ++i)
        port->SendByte(std::uint8_t(frame[i]));
    QTest::qWait(100);
    // Three bytes are no whole frame, so nothing may have come back. The 100 ms pause stays below
    // the 364 ms, which are 4 characters of 10 bits at 110 bit/s, so the device still keeps the
    // first part.
    QCOMPARE(got, QByteArray());
    for (int i = 3; i < 6; ++i)
        port->SendByte(std::uint8_t(frame[i]));
    // A silence has no sign to wait for, so it gets a fixed time in which a wrong answer could
    // arrive.
    if (answer.isEmpty())
        QTest::qWait(300);
    else
        QTRY_COMPARE_WITH_TIMEOUT(got.toHex(' '), answer.toHex(' '), 10000);
    QVERIFY(serve.waitForOutput(answer.isEmpty() ? "MSG Recv: " : "MSG Sent: "));
    // Bytes beyond the right answer would come late, so the comparison is made again after a
    // further pause.
    QTest::qWait(100);
    QCOMPARE(got.toHex(' '), answer.toHex(' '));
    port->setOpen(false);

    serve.process->terminate();
    // 143 is 128 + 15, the number of SIGTERM, which terminate() sends.
    QCOMPARE(serve.finish(), 143);
    const QStringList printed = lines(serve.out);
    // The far end and the link are announced before anything else, in this order; the lines of the
    // exchange follow from index 2.
    QVERIFY2(printed.size() >= 2 && printed[0].startsWith("far end: /dev/pts/") &&
                 printed[1] == "linked at: " + link,
             serve.out.constData());
    auto decimal = [](const QByteArray& values) {
        QStringList texts;
        for (const char byte : values)
            texts << QString::number(std::uint8_t(byte));
        return texts.join(' ');
    };
    // Each group's line ends in a blank, so "128 22 232 " and "3 0 1 " join to the whole frame
    // with single blanks. Only the last one has to be trimmed.
    QString received; // the groups of the frame, however the line cut it
    for (const QString& line : printed.mid(2)) {
        if (line.startsWith("MSG Recv: "))
            received += line.mid(10);
    }
    QCOMPARE(received.trimmed(), decimal(frame));
    if (!answer.isEmpty())
        QVERIFY2(printed.contains("MSG Sent: " + decimal(answer)), serve.out.constData());
    // isSymLink looks at the link itself, so a link left dangling after the pseudo-terminal has
    // gone would be noticed too.
    QVERIFY(!QFileInfo(link).isSymLink()); // the link goes with the device
}

void ZeltorctlTest::serveReplacesALinkLeftBehind() {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyUSB5-%1").arg(::getpid()));
    // The target does not exist, as after a run that ended without removing its link. An ordinary
    // file in the same place is refused instead, which a row of the failures checks.
    QVERIFY(QFile::link(dir.filePath("pts-of-a-run-that-died"), link));
    Zeltorctl serve;
    serve.start({"serve", "--pty", "--link", link});
    // Waits for the printed line, since a link stands at this path from the start and its presence
    // would prove nothing.
    QVERIFY(serve.waitForOutput("linked at: " + link.toUtf8() + '\n'));
    QVERIFY(QFileInfo(link).symLinkTarget().startsWith("/dev/pts/"));
    serve.process->terminate();
    QCOMPARE(serve.finish(), 143);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void ZeltorctlTest::serveOnAPortUntilTheDeviceGoes() {
    PtyPeer peer;
    // The child must not inherit the far end, or closing it here would not hang up the line.
    QVERIFY(::fcntl(peer.master(), F_SETFD, FD_CLOEXEC) == 0);
    Zeltorctl serve;
    serve.start({"--json", "--baud", "110", "serve", "--port", peer.linkPath()});
    QVERIFY(servingOnPort(peer));
    // Two halves 50 ms apart are still one frame at 110 bit/s, where a partial frame is kept for
    // 364 ms. The echo must be the six bytes together.
    peer.write(bytes({128, 0, 0}));
    QTest::qWait(50);
    peer.write(bytes({0, 0, 128}));
    const QByteArray answer = peer.read(6, 10000);
    QCOMPARE(answer.toHex(' '), bytes({128, 0, 0, 0, 0, 128}).toHex(' '));
    // The far end is closed only after the sent line has been seen, so that the hang-up cannot cut
    // the exchange short.
    QVERIFY(serve.waitForOutput("\"direction\":\"sent\""));
    peer.closeMaster();
    QCOMPARE(serve.finish(), 2);
    // The error on standard error stays plain text under --json; only the lines on standard output
    // are JSON objects.
    QCOMPARE(serve.err, "zeltorctl: " + peer.linkPath().toUtf8() + " was disconnected\n");
    for (const QString& line : lines(serve.out))
        QVERIFY2(QJsonDocument::fromJson(line.toUtf8()).isObject(), qPrintable(line));
}

void ZeltorctlTest::serveRegainsStepAfterAStrayByte_data() {
    QTest::addColumn<bool>("onPort");
    QTest::newRow("on a pseudo-terminal of its own") << false;
    QTest::newRow("on a port") << true;
}

void ZeltorctlTest::serveRegainsStepAfterAStrayByte() {
    QFETCH(bool, onPort);
    // The line is left cooked: the port's open makes it raw, which tells when it is open (a
    // byte that comes before the open is dropped with what else came before it).
    PtyPeer peer;
    Zeltorctl serve;
    // Stays -1 when serve runs on a port, where the peer's master is the far end; the close at the
    // end depends on it.
    int farEnd = -1;
    if (onPort) {
        serve.start({"serve", "--port", peer.linkPath()});
        QVERIFY(waitUntilOpenedAsPort(peer.slavePath()));
    } else {
        serve.start({"serve", "--pty"});
        // The first line has the form "far end: /dev/pts/3". Cut at blanks, its parts 0 and 1 are
        // the two words and part 2 is the path.
        QVERIFY(serve.waitForOutput("\n"));
        // Without O_NOCTTY the terminal could become the test's controlling terminal, and without
        // O_NONBLOCK the read loop below would hang when no byte is there.
        farEnd = ::open(lines(serve.out).first().section(' ', 2).toUtf8().constData(),
                        O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(farEnd >= 0);
        // In its usual mode a terminal echoes what arrives and holds input back until a line end.
        // Either would spoil a binary exchange, so this end is made raw.
        termios raw{};
        ::tcgetattr(farEnd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(farEnd, TCSANOW, &raw);
    }
    // Both lambdas hide which far end is in use, so the steps below are the same for the two rows.
    // This one is true only if all the bytes were taken.
    const auto write = [&](const QByteArray& data) {
        if (onPort)
            return peer.write(data);
        return ::write(farEnd, data.constData(), size_t(data.size())) == data.size();
    };
    // Returns at most six bytes, and fewer when the time runs out; the callers compare with a
    // whole frame or with nothing.
    const auto read = [&](int timeoutMs = 10000) {
        if (onPort)
            return peer.read(6, timeoutMs);
        QByteArray got;
        const QDeadlineTimer deadline(timeoutMs);
        while (got.size() < 6 && !deadline.hasExpired()) {
            char block[6];
            const ssize_t n = ::read(farEnd, block, size_t(6 - got.size()));
            if (n > 0)
                got.append(block, n);
            // The pause between two tries also takes in the child's output, which waitForOutput
            // looks through later.
            serve.process->waitForReadyRead(5);
        }
        return got;
    };
    const QByteArray frame = bytes({128, 0, 0, 0, 0, 128});
    // The device's open discards input that came before it, and on a loaded machine it may take
    // long: a first frame answered shows it reading. Then nothing is left over to read.
    bool answered = false;
    // At most 20 tries of up to a second each. A frame lost before the device was reading costs
    // one try, not the test.
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
        QVERIFY(write(frame));
        answered = read(1000) == frame;
    }
    QVERIFY(answered);
    // Several frames may have been sent, and a late echo would be taken for the answer checked
    // below. Reading goes on until 300 ms pass without a byte.
    while (!read(300).isEmpty()) {
    }
    // A stray byte (Ctrl+C from a terminal program), a pause far beyond 4 characters at 9600
    // bit/s, then a frame: the device answers the frame, not the stray byte and five of it.
    QVERIFY(write(bytes({3})));
    // Four characters of ten bits at 9600 bit/s take about 4.2 ms, so 300 ms ends the partial
    // frame even on a slow machine.
    QTest::qWait(300);
    QVERIFY(write(frame));
    // Had the stray byte been kept, the device would have taken 3 128 0 0 0 0 for the frame and
    // held the final 128 as the start of the next.
    QCOMPARE(read().toHex(' '), frame.toHex(' '));
    // The three lines are looked for as one piece: the drop is reported before the frame, with
    // nothing printed between them.
    QVERIFY2(serve.waitForOutput("\ndropped: 1 byte of a partial frame, followed by silence: 3\n"
                                 "MSG Recv: 128 0 0 0 0 128 \nMSG Sent: 128 0 0 0 0 128\n"),
             serve.out.constData());
    if (farEnd >= 0)
        ::close(farEnd);
    serve.process->terminate();
    QCOMPARE(serve.finish(), 143);
}

// The message column holds a part that the error must contain, not the whole of it, so a row can
// leave out the paths and endings it is not about.
void ZeltorctlTest::failuresAreOneLineWithTheirStatus_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("scriptText");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // "@" stands for the peer's link, "%" for a path in the test's folder.
    QTest::newRow("missing device") << QStringList{"send", "--port", "%/ttyUSB7"} << QByteArray()
                                    << 2 << "/ttyUSB7: ie_BadId - Specified comport doesn't exist";
    QTest::newRow("missing device: what to do")
        << QStringList{"send", "--port", "%/ttyUSB10"} << QByteArray() << 2
        << "/ttyUSB10: ie_BadId - Specified comport doesn't exist; zeltorctl ports lists the "
           "present ports";
    // /dev/tty exists, so the bare name gets a suggestion with its folder. The row with ttyNone9
    // has no such device and gets the general explanation instead.
    QTest::newRow("a device name without its folder")
        << QStringList{"send", "--port", "tty"} << QByteArray() << 2
        << "tty: ie_BadId - Specified comport doesn't exist; did you mean --port /dev/tty? "
           "zeltorctl ports lists the present ports";
    QTest::newRow("a network address is no device name")
        << QStringList{"send", "--port", "127.0.0.1:3015"} << QByteArray() << 2
        << "127.0.0.1:3015: ie_BadId - Specified comport doesn't exist; a port is COMn (COM1 to "
           "COM50), the path of a serial device, or a serial server's rfc2217://HOST:PORT or "
           "socket://HOST:PORT; zeltorctl ports lists the present ports";
    QTest::newRow("a name that is no device in /dev either")
        << QStringList{"send", "--port", "ttyNone9"} << QByteArray() << 2
        << "ttyNone9: ie_BadId - Specified comport doesn't exist; a port is COMn (COM1 to "
           "COM50), the path of a serial device, or a serial server's rfc2217://HOST:PORT or "
           "socket://HOST:PORT; zeltorctl ports lists the present ports";
    QTest::newRow("no command") << QStringList{"--port", "@"} << QByteArray() << 64
                                << "no command given";
    QTest::newRow("unknown command")
        << QStringList{"sned"} << QByteArray() << 64 << "unknown command sned";
    QTest::newRow("unknown option") << QStringList{"send", "--port", "@", "--inst22"}
                                    << QByteArray() << 64 << "send: unknown option --inst22";
    QTest::newRow("no port") << QStringList{"send"} << QByteArray() << 64 << "send: no port given";
    QTest::newRow("port beyond the table")
        << QStringList{"send", "--port", "COM51"} << QByteArray() << 64 << "no port COM51";
    // The codes run from 0 to 23, so 24 is the first one outside.
    QTest::newRow("instruction out of range") << QStringList{"send", "--port", "@", "--inst", "24"}
                                              << QByteArray() << 64 << "unknown instruction '24'";
    QTest::newRow("five fields") << QStringList{"send", "--port", "@", "--fields", "1,2,3,4,5"}
                                 << QByteArray() << 64 << "--fields takes six texts";
    QTest::newRow("fields with arg")
        << QStringList{"send", "--port", "@", "--fields", "1,2,3,4,5,6", "--arg", "3"}
        << QByteArray() << 64 << "--fields gives all six texts";
    QTest::newRow("wait not a number") << QStringList{"send", "--port", "@", "--wait", "soon"}
                                       << QByteArray() << 64 << "--wait takes milliseconds";
    QTest::newRow("value missing")
        << QStringList{"send", "--port"} << QByteArray() << 64 << "--port needs a value";
    // A rate field would take these as 9600, silently; on a command line they are mistakes.
    QTest::newRow("baud not a number") << QStringList{"send", "--port", "@", "--baud", "11520O"}
                                       << QByteArray() << 64 << "--baud takes a line rate";
    QTest::newRow("baud negative") << QStringList{"send", "-p", "@", "-b", "-5"} << QByteArray()
                                   << 64 << "--baud takes a line rate";
    // An option given with "=" and nothing after it has an empty value. That is an error here, and
    // not the same as leaving the option out.
    QTest::newRow("baud empty") << QStringList{"--baud=", "send", "--port", "@"} << QByteArray()
                                << 64 << "--baud takes a line rate";
    QTest::newRow("an option of another command")
        << QStringList{"send", "--port", "@", "--pty"} << QByteArray() << 64
        << "send: unknown option --pty";
    // After "--" a word is an operand, also one that looks like an option: nothing is sent.
    QTest::newRow("an option after --") << QStringList{"send", "--port", "@", "--", "--inst", "5"}
                                        << QByteArray() << 64 << "send: unknown option --inst";
    QTest::newRow("a value for a flag") << QStringList{"send", "--port", "@", "--json=yes"}
                                        << QByteArray() << 64 << "--json takes no value";
    QTest::newRow("script error with its line")
        << QStringList{"run", "--port", "@", "%/script"} << QByteArray("send\nexpect 128 256\n")
        << 64 << "/script:2: expect: '256' is no byte";
    QTest::newRow("unknown script command")
        << QStringList{"run", "--port", "@", "%/script"} << QByteArray("# fine\nwait 5\n") << 64
        << "/script:2: unknown command 'wait'";
    QTest::newRow("a send like one checked before, but wrong")
        << QStringList{"run", "--port", "@", "%/script"}
        << QByteArray("send --arg 1 --inst 3\nsend --arg 2 --inst 30\n") << 64
        << "/script:2: unknown instruction '30'";
    QTest::newRow("a NUL in a script line shows as a number")
        << QStringList{"run", "--port", "@", "%/script"} << QByteArray("wa\0it 5\n", 8) << 64
        << "/script:1: unknown command 'wa\\x00it'";
    QTest::newRow("bytes that are no UTF-8 show as numbers")
        << QStringList{"run", "--port", "@", "%/script"} << QByteArray("send\nexpect 1 \xff\x1b\n")
        << 64 << "/script:2: expect: '\\xff\\x1b' is no byte";
    QTest::newRow("an escape in an option shows as a number")
        << QStringList{"send", "--port", "@", "--inst", "\x1b[2J"} << QByteArray() << 64
        << "unknown instruction '\\x1b[2J'";
    QTest::newRow("no script") << QStringList{"run", "--port", "@", "%/none"} << QByteArray() << 64
                               << "run: cannot read";
    QTest::newRow("replies error")
        << QStringList{"serve", "--pty", "--replies", "%/script"}
        << QByteArray("on 1 2 3 reply 4\n") << 64 << "/script:1: 'on' takes six bytes";
    // As in the other rows with a NUL, the length makes the byte array go on past it: 24 bytes in
    // all.
    QTest::newRow("a NUL in a replies line shows as a number")
        << QStringList{"serve", "--pty", "--replies", "%/script"}
        << QByteArray("on 1\0 2 3 4 5 6 reply 7\n", 24) << 64 << "/script:1: '1\\x00' is no byte";
    // A line of a megabyte is quoted by its first 80 bytes and the count of the rest.
    QTest::newRow("a long script word is cut with a count")
        << QStringList{"run", "--port", "@", "%/script"}
        << "send\nbogus" + QByteArray(1000000, 'x') + "\n"
        << 64
        << "/script:2: unknown command 'bogus" + QString(75, 'x') +
               " ... 999,925 more bytes' (send, expect, sleep, baud, dtr, rts or break)";
    // The quoted word is the option's value alone, so 80 of its 1,000,000 bytes are shown and
    // 999,920 counted.
    QTest::newRow("a long frame option in a script is cut with a count")
        << QStringList{"run", "--port", "@", "%/script"}
        << "send --inst " + QByteArray(1000000, 'z') + "\n"
        << 64
        << "/script:1: unknown instruction '" + QString(80, 'z') + " ... 999,920 more bytes' (";
    // Here the whole line is quoted. "of " takes three of the 80 bytes, leaving 77 for y and
    // 1,000,003 - 80 = 999,923 to count.
    QTest::newRow("a long replies line is cut with a count")
        << QStringList{"serve", "--pty", "--replies", "%/script"}
        << "of " + QByteArray(1000000, 'y') + "\n"
        << 64
        << "/script:1: a line is 'on B1 .. B6 reply C1 .. [after MS]', not 'of " +
               QString(77, 'y') + " ... 999,923 more bytes'";
    // One byte above the limit of 65,536. The comment in front makes the faulty line the second.
    QTest::newRow("a reply longer than the device holds")
        << QStringList{"serve", "--pty", "--replies", "%/script"}
        << "# a reply of 65,537 bytes\non * * * * * * reply " + QByteArray("1 ").repeated(65537) +
               "\n"
        << 64 << "/script:2: a reply takes at most 65,536 bytes";
    QTest::newRow("paced without pty") << QStringList{"serve", "--port", "@", "--paced"}
                                       << QByteArray() << 64 << "serve: --paced goes with --pty";
    QTest::newRow("link without pty") << QStringList{"serve", "--port", "@", "--link", "%/x"}
                                      << QByteArray() << 64 << "serve: --link goes with --pty";
    // The file in the link's place must survive with its text. The test reads it back, so a serve
    // that replaced it would fail the row.
    QTest::newRow("link where a file is") << QStringList{"serve", "--pty", "--link", "%/script"}
                                          << QByteArray("keep me") << 2 << "/script already exists";
}

void ZeltorctlTest::failuresAreOneLineWithTheirStatus() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, scriptText);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir dir;
    PtyPeer peer;
    // A row without text leaves the file out altogether; the rows about a file that cannot be read
    // use another name.
    if (!scriptText.isEmpty())
        writeFile(dir, "script", scriptText);
    for (QString& argument : arguments) {
        // "@" must be the whole argument, while "%" is replaced wherever it stands, so that a path
        // can follow it.
        if (argument == "@")
            argument = peer.linkPath();
        argument.replace('%', dir.path());
    }
    int code = 0;
    const Zeltorctl run = runZeltorctl(arguments, {}, &code);
    QCOMPARE(code, status);
    QVERIFY2(run.err.startsWith("zeltorctl: "), run.err.constData());
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
    // A failure leaves standard output empty, so a program reading it never has to tell an error
    // from a result.
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(peer.read(1, 50), QByteArray()); // nothing reached the line
    if (!scriptText.isEmpty()) {
        QFile kept(dir.filePath("script"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), scriptText);
    }
}

void ZeltorctlTest::aFailedExpectationCutsItsByteLists() {
    QTemporaryDir dir;
    // Two million expected bytes, far more than a message should hold. The text of the list must
    // be cut, not the comparison.
    const QString script =
        writeFile(dir, "script", "send\nexpect " + QByteArray("0 ").repeated(2000000) + "\n");
    PtyPeer peer;
    Zeltorctl run;
    run.start({"run", "--port", peer.linkPath(), script});
    // The frame is sent back, and its first byte 128 already differs from the expected 0. The run
    // can fail at once, without waiting for the remaining bytes.
    const QByteArray frame = peer.read(6, 10000);
    QCOMPARE(frame.size(), 6);
    peer.write(frame);
    QCOMPARE(run.finish(), 1);
    // 20 bytes are written out and 2,000,000 - 20 = 1,999,980 counted. What came is short enough
    // to be given whole.
    const QByteArray expected = "zeltorctl: " + script.toUtf8() +
                                ":2: " + peer.linkPath().toUtf8() + ": expected " +
                                QByteArray("0 ").repeated(20) +
                                "... 1,999,980 more, came 128 0 0 0 0 128 (byte 1 differs)\n";
    QCOMPARE(run.err, expected);
}

void ZeltorctlTest::aFullOutputBufferNamesLineAndPort() {
    // Sends faster than any line takes them, to a far end that reads nothing.
    QTemporaryDir dir;
    // 20,000 frames of six bytes make 120,000 bytes, and the test never reads from the peer.
    const QString script =
        writeFile(dir, "script", "# floods the line\n" + QByteArray("send\n").repeated(20000));
    PtyPeer peer;
    int code = 0;
    const Zeltorctl run = runZeltorctl({"run", "--port", peer.linkPath(), script}, {}, &code);
    QCOMPARE(code, 2);
    // Both paths are escaped because a dot or a plus in them would have a meaning of its own in
    // the pattern. The line number varies from run to run and is captured instead of fixed.
    const QRegularExpression message("^zeltorctl: " + QRegularExpression::escape(script) +
                                     ":(\\d+): " + QRegularExpression::escape(peer.linkPath()) +
                                     ": Output buffer too small for block\n$");
    const QRegularExpressionMatch match = message.match(QString::fromUtf8(run.err));
    QVERIFY2(match.hasMatch(), run.err.constData());
    QVERIFY(match.captured(1).toInt() > 2);
}

void ZeltorctlTest::aHeldPortNamesItsHolder() {
    PtyPeer peer;
    DeviceHolder holder(peer.slavePath(), DeviceHolder::Way::Exclusive);
    // Without a holder in place the run would simply succeed, so the set-up is checked first.
    QVERIFY(holder.holds());
    int code = 0;
    const Zeltorctl run = runZeltorctl({"send", "--port", peer.linkPath()}, {}, &code);
    QCOMPARE(code, 2);
    QVERIFY2(run.err.startsWith("zeltorctl: Com port already open! "), run.err.constData());
    // The holder's process number must be in the message, so that a user can find the program that
    // has the port.
    QVERIFY2(run.err.contains(QStringLiteral("process %1").arg(holder.pid()).toUtf8()),
             run.err.constData());
    // A port given by its path is named by it, as given: no table number stands in for it.
    QVERIFY2(run.err.contains("already open! " + peer.linkPath().toUtf8() + " is in use by "),
             run.err.constData());
    QVERIFY2(!run.err.contains("COM"), run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
    QCOMPARE(peer.read(1, 50), QByteArray());
}

void ZeltorctlTest::permissionDeniedNamesDeviceAndGroup_data() {
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("told"); // % stands for the device's group by name
    // With mode 0600 the group has no rights, so joining it would not help. The advice is
    // therefore a udev rule and not usermod.
    QTest::newRow("only its owner may open it")
        << 0 << 0600
        << "(owner root, group root, rw-------); only root may open it: a udev rule can give it "
           "to a group (GROUP=\"dialout\", MODE=\"0660\")";
    // Not every serial device is dialout's: the advice names the device's own group.
    QTest::newRow("a group other than dialout")
        << 5 << 0660
        << "(owner root, group %, rw-rw----); add the user to the % group (sudo usermod -aG % "
           "$USER, then log in again)";
}

void ZeltorctlTest::permissionDeniedNamesDeviceAndGroup() {
    QFETCH(int, group);
    QFETCH(int, mode);
    QFETCH(QString, told);
    // Both changing the device's owner and running the child as another user need root.
    if (::geteuid() != 0)
        QSKIP("needs root: the test runs zeltorctl as user 65534 on a device it may not open");
    PtyPeer peer;
    const QByteArray device = QFile::encodeName(peer.slavePath());
    QVERIFY(::chown(device.constData(), 0, gid_t(group)) == 0);
    QVERIFY(::chmod(device.constData(), mode_t(mode)) == 0);
    // The group number's name depends on the host, so it is looked up from the device after chown.
    // A row without the placeholder is left as it is.
    told.replace('%', QFileInfo(peer.slavePath()).group());
    Zeltorctl run;
    // The modifier runs in the child between fork and exec, so the test itself stays root. The
    // order matters: after setuid the process may no longer change its groups. Clearing the extra
    // groups keeps a membership inherited from root from opening the device. _exit leaves without
    // running the parent's exit handlers, and 99 is none of zeltorctl's statuses used here.
    run.process->setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
    });
    // The device's own path is given here, not the peer's link, and the message is compared with
    // that path.
    run.start({"send", "--port", peer.slavePath()});
    QCOMPARE(run.finish(), 2);
    QVERIFY2(run.err.contains("no permission to open " + device + " " + told.toUtf8()),
             run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
}

void ZeltorctlTest::serveStartedThroughSudoGivesTheFarEndToTheUser() {
    if (::geteuid() != 0)
        QSKIP("needs root: serve runs as root on behalf of user 65534");
    Zeltorctl serve;
    // sudo leaves the calling user's ids in SUDO_UID and SUDO_GID. Setting them by hand plays a
    // start through sudo while the process is in fact root. The rest of the environment is kept,
    // as setProcessEnvironment replaces it whole.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SUDO_UID", "65534");
    environment.insert("SUDO_GID", "65534");
    serve.process->setProcessEnvironment(environment);
    serve.start({"serve", "--pty"});
    QVERIFY(serve.waitForOutput("\n"));
    const QString farEnd = lines(serve.out).first().section(' ', 2);
    QVERIFY2(farEnd.startsWith("/dev/pts/"), serve.out.constData());

    Zeltorctl send;
    // The sender gives up root as in the permission test, so its open succeeds only if serve has
    // made the far end accessible to user 65534.
    send.process->setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
    });
    // serve echoes when it has no replies file. The wait leaves time for the frame to come back,
    // which proves both directions work for that user.
    send.start({"send", "--port", farEnd, "--wait", "1000"});
    QCOMPARE(send.finish(), 0);
    QCOMPARE(lines(send.out),
             (QStringList{"MSG Sent: 128 0 0 0 0 128", "MSG Recv: 128 0 0 0 0 128 "}));
    serve.process->terminate();
    QCOMPARE(serve.finish(), 143);
}

void ZeltorctlTest::signalEndsTheRunWithTheLogComplete_data() {
    QTest::addColumn<bool>("interrupt");
    // The statuses are 128 plus the signal's number: 15 for SIGTERM and 2 for SIGINT.
    QTest::newRow("SIGTERM: 143") << false;
    QTest::newRow("SIGINT: 130") << true;
}

void ZeltorctlTest::signalEndsTheRunWithTheLogComplete() {
    QFETCH(bool, interrupt);
    QTemporaryDir dir;
    const QString log = dir.filePath("exchange.log");
    // Three rounds of a send and the expect of its echo. Round 2 sends 128 0 2 0 0 130, since 128
    // + 2 = 130.
    QByteArray script;
    for (int i = 0; i < 3; ++i)
        script += "send --arg " + QByteArray::number(i) + "\nexpect 128 0 " +
                  QByteArray::number(i) + " 0 0 " + QByteArray::number(128 + i) + "\n";
    // The signal is meant to arrive during this sleep of a minute. The send after it must never
    // run; it would add a line to the output.
    script += "sleep 60000\nsend\n";
    PtyPeer peer;
    Zeltorctl run;
    run.start({"run", "--port", peer.linkPath(), "--log", log, "-"}, script);
    for (int i = 0; i < 3; ++i) {
        const QByteArray frame = peer.read(6, 10000);
        QCOMPARE(frame.size(), 6);
        peer.write(frame);
    }
    // The third echo is the last line before the sleep. Waiting for it together with its line end
    // means that the signal finds all six lines printed.
    QVERIFY(run.waitForOutput("MSG Recv: 128 0 2 0 0 130 \n"));
    ::kill(pid_t(run.process->processId()), interrupt ? SIGINT : SIGTERM);
    QCOMPARE(run.finish(), interrupt ? 130 : 143);

    const QStringList printed = lines(run.out);
    // Three sent and three received lines; a seventh would mean that the script went on after the
    // signal.
    QCOMPARE(printed.size(), 6);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Every printed line with its time, between the port's open and its close.
    const QStringList logged = lines(file.readAll());
    QCOMPARE(logged.size(), printed.size() + 2);
    const QString path = peer.linkPath();
    for (int i = 0; i < logged.size(); ++i) {
        // The time holds no blank, so the first one in a line separates it from the text, which
        // has blanks of its own.
        const qsizetype blank = logged[i].indexOf(' ');
        const QDateTime time = QDateTime::fromString(logged[i].left(blank), Qt::ISODateWithMs);
        // The dot is checked separately, to be sure that the fraction of a second is really
        // written.
        QVERIFY2(time.isValid() && logged[i].left(blank).contains('.'), qPrintable(logged[i]));
        const QString line = logged[i].mid(blank + 1);
        // The opening line comes first in the log, which moves the others down by one: logged[i]
        // belongs to printed[i - 1].
        if (i == 0)
            QCOMPARE(line, QStringLiteral("port opened: %1, 9600 bit/s").arg(path));
        else if (i == logged.size() - 1)
            QCOMPARE(line, QStringLiteral("port closed: %1").arg(path));
        else
            QCOMPARE(line, printed[i - 1]);
    }
    // The port was closed cleanly: it opens again at once, with nobody holding it.
    auto port = portFor(peer);
    port->setOpen(true);
    QVERIFY(port->Open());
}

void ZeltorctlTest::jsonLinesParse() {
    PtyPeer peer;
    Zeltorctl run;
    run.start({"--json", "--port", peer.linkPath(), "send", "--fields", "abc,-1,,0,0,128", "--wait",
               "1500"});
    // receivedLines recognises the JSON form as well, so the second group is held back here too
    // until the first has been printed.
    answerFrames(peer, run, 1, {bytes({1, 2}), bytes({255})});
    QCOMPARE(run.finish(), 0);
    QStringList printed = lines(run.out);
    // The port's events around the exchange: opened and closed.
    QCOMPARE(printed.size(), 5);
    QCOMPARE(QJsonDocument::fromJson(printed.takeFirst().toUtf8()).object()["event"], "opened");
    QCOMPARE(QJsonDocument::fromJson(printed.takeLast().toUtf8()).object()["event"], "closed");
    QList<QJsonObject> objects;
    for (const QString& line : printed) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(line));
        objects << document.object();
        QVERIFY(QDateTime::fromString(document.object()["time"].toString(), Qt::ISODateWithMs)
                    .isValid());
    }
    QCOMPARE(objects[0]["direction"].toString(), "sent");
    // bytes holds what went over the line and fields the texts as typed: abc and the empty text
    // were sent as 0, and -1 as 255.
    QCOMPARE(objects[0]["bytes"].toArray(), (QJsonArray{0, 255, 0, 0, 0, 128}));
    QCOMPARE(objects[0]["fields"].toArray(), (QJsonArray{"abc", "-1", "", "0", "0", "128"}));
    QCOMPARE(objects[1]["direction"].toString(), "received");
    QCOMPARE(objects[1]["bytes"].toArray(), (QJsonArray{1, 2}));
    QCOMPARE(objects[2]["bytes"].toArray(), (QJsonArray{255}));
    // Received bytes come from no typed text, so their object has no such key at all, not even an
    // empty one.
    QVERIFY(!objects[1].contains("fields"));
}

void ZeltorctlTest::portsListWithoutFailing() {
    // The host's table only (tests make nothing under /dev): whatever it holds, one row a port.
    int code = -1;
    const Zeltorctl table = runZeltorctl({"ports"}, {}, &code);
    QCOMPARE(code, 0);
    QCOMPARE(table.err, QByteArray());
    const QStringList rows = lines(table.out);
    QVERIFY(!rows.isEmpty());
    // A host without any port prints a sentence in place of the table; both count as success.
    QVERIFY2(rows.first().startsWith("PORT ") || rows.first().startsWith("no serial port"),
             table.out.constData());
    const Zeltorctl json = runZeltorctl({"ports", "--json"}, {}, &code);
    QCOMPARE(code, 0);
    // No line at all is accepted here, since the ports of the host are not known. Those that are
    // listed must have one of the four states.
    for (const QString& line : lines(json.out)) {
        const QJsonObject port = QJsonDocument::fromJson(line.toUtf8()).object();
        QVERIFY2(port["port"].toString().startsWith("COM") && port.contains("status") &&
                     QStringList({"free", "held", "not permitted", "unusable"})
                         .contains(port["state"].toString()),
                 qPrintable(line));
    }
}

// A machine without adapters lists no port, which would show nothing of the listing: here
// zeltorctl runs in a mount namespace of its own whose /dev holds ttyUSB5, a link to a pty the
// test opened (its pts folder and null device bound in), so there is a port to list.
void ZeltorctlTest::portsListAPortOfAPrivateDev() {
    if (::geteuid() != 0)
        QSKIP("needs root: zeltorctl runs in a mount namespace of its own");
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    PrivateDev dev;
    QVERIFY(dev.isValid());
    // The name decides the number: ttyUSB5 is listed as COM16, which the checks below look for.
    // The pseudo-terminal behind it can be opened and is held by nobody else.
    dev.addLink("ttyUSB5", peer.slavePath());
    // One round for the table and one for JSON, with the same /dev, so both forms must agree on
    // the port.
    for (const char* json : {"", "--json"}) {
        QStringList arguments{"ports"};
        if (*json)
            arguments << QString::fromLatin1(json);
        const HelperRun run =
            runHelper(QStringLiteral(ZELTORCTL_BINARY), arguments, [&dev] { return dev.enter(); });
        // Neither a run nor any output means that the namespace was refused, which is the
        // machine's doing and no failure. If there is any text, the check below reports it.
        if (!run.ran && run.out.isEmpty() && run.err.isEmpty())
            QSKIP("no mount namespace to be had here");
        QVERIFY2(run.ran, run.err.constData());
        QCOMPARE(run.err, QByteArray());
        // The host's own serial devices (its table of ttyS ports) may be listed too, as missing.
        const QStringList rows = lines(run.out);
        if (!*json) {
            QVERIFY2(rows.value(0).startsWith("PORT "), run.out.constData());
            // The blank after COM16 limits the match to the whole name in the first column.
            const auto ours = std::find_if(rows.begin(), rows.end(), [](const QString& row) {
                return row.startsWith("COM16 ");
            });
            QVERIFY2(ours != rows.end() && ours->contains("/dev/ttyUSB5") && ours->endsWith("free"),
                     run.out.constData());
            // A table port whose node this /dev lacks is missing, not a link.
            for (const QString& row : rows)
                QVERIFY2(!row.contains("missing") || row.endsWith("missing (no such device)"),
                         qPrintable(row));
            // The rest of the round reads the rows as JSON, which the table's are not.
            continue;
        }
        QJsonObject port;
        // Other ports may stand beside this one, so it is picked by its name; an object still
        // empty after the loop means that it was not listed.
        for (const QString& row : rows) {
            const QJsonObject object = QJsonDocument::fromJson(row.toUtf8()).object();
            QVERIFY2(object["port"].toString().startsWith("COM"), qPrintable(row));
            if (object["port"].toString() == "COM16")
                port = object;
        }
        QVERIFY2(!port.isEmpty(), run.out.constData());
        QCOMPARE(port["device"].toString(), "/dev/ttyUSB5");
        QCOMPARE(port["state"].toString(), "free");
        QVERIFY2(QDateTime::fromString(port["time"].toString(), Qt::ISODateWithMs).isValid() &&
                     !port["status"].toString().isEmpty(),
                 run.out.constData());
    }
}

void ZeltorctlTest::helpForEveryCommand() {
    // The empty name stands for the program itself, whose --help is given without a command.
    for (const char* name : {"", "ports", "send", "run", "serve", "bridge", "session"}) {
        const QString command = QString::fromLatin1(name);
        QStringList arguments{"--help"};
        if (!command.isEmpty())
            arguments.prepend(command);
        int code = -1;
        const Zeltorctl run = runZeltorctl(arguments, {}, &code);
        QCOMPARE(code, 0);
        QVERIFY2(run.out.startsWith("Usage: zeltorctl " + command.toUtf8()), run.out.constData());
        QCOMPARE(run.err, QByteArray());
    }
    // "help send" is a second way to ask and must lead to the same command's text, recognised by
    // the instruction names it lists.
    const Zeltorctl send = runZeltorctl({"help", "send"});
    QVERIFY(send.out.contains("INST_MOVE_ABSOLUTE"));
}

namespace {

// What the completion offers for `line` (a line ending in a blank completes a new word), with
// `path` first on PATH; in the order of QString.
QStringList completionsFor(const QString& line, const QString& path = QString()) {
    // Bash is given the variables it would set itself at a press of Tab, then the completion
    // function is called and its answers printed one on a line. For "zeltorctl se" COMP_CWORD is
    // 1, the index of "se". read drops a blank at the end, so an empty word is added for it;
    // otherwise the word before would be completed again. The line stands between single quotes
    // and must not contain one.
    const QString script =
        QStringLiteral("source '%1'; COMP_LINE='%2'; read -ra COMP_WORDS <<< \"$COMP_LINE\"; "
                       "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=(''); "
                       "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _zeltorctl; "
                       "printf '%s\\n' \"${COMPREPLY[@]}\"")
            .arg(QStringLiteral(ZELTORCTL_COMPLETION), line);
    QProcess bash;
    if (!path.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", path + ':' + environment.value("PATH"));
        bash.setProcessEnvironment(environment);
    }
    bash.start("bash", {"-c", script});
    // Returned as an offer, this text equals no expected list, so a hanging shell fails the
    // comparison and says why.
    if (!bash.waitForFinished(10000))
        return {"(bash did not finish)"};
    QStringList offered = lines(bash.readAllStandardOutput());
    // printf prints one empty line when nothing is offered, which must count as an empty list.
    offered.removeAll(QString());
    offered.sort();
    return offered;
}

} // namespace

void ZeltorctlTest::completion_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("commands") << "zeltorctl se" << QStringList{"send", "serve", "session"};
    QTest::newRow("send options") << "zeltorctl send --w"
                                  << QStringList{"--wait", "--wait-port", "--write"};
    // A common option in front of the command must not keep the completion from finding that the
    // command is serve.
    QTest::newRow("serve options after common ones")
        << "zeltorctl --json serve --p" << QStringList{"--paced", "--port", "--pty"};
    // A single dash offers long and short forms. In the sorted order the second dash comes before
    // the letters, and V before the lower-case ones.
    QTest::newRow("short options")
        << "zeltorctl -j ports -"
        << QStringList{"--baud", "--help", "--json", "--log", "--port", "--version",
                       "-V",     "-b",     "-h",     "-j",    "-l",     "-p"};
    QTest::newRow("instruction names")
        << "zeltorctl send --inst INST_MOVE_"
        << QStringList{"INST_MOVE_ABSOLUTE", "INST_MOVE_INCREMENTAL", "INST_MOVE_MICROSTEP"};
    // The offers follow the way the word was begun, without INST_ and in lower case, because they
    // have to continue what is already typed.
    QTest::newRow("instruction names without INST_, lower case")
        << "zeltorctl send --inst move_"
        << QStringList{"move_absolute", "move_incremental", "move_microstep"};
    QTest::newRow("instruction names with inst_, lower case")
        << "zeltorctl send --inst inst_move_a" << QStringList{"inst_move_absolute"};
    // A word in mixed case matches without regard to case, and the offer is then in capitals.
    QTest::newRow("instruction names, mixed case")
        << "zeltorctl send --inst Lcd" << QStringList{"LCD_CONTROL"};
    // The ports come from `zeltorctl ports`, played here by a stand-in that lists two.
    QTest::newRow("the ports present, by number and device")
        << "zeltorctl --port "
        << QStringList{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if01-port0",
                       "/dev/ttyS3",
                       "/dev/ttyUSB5",
                       "COM16",
                       "COM4",
                       "rfc2217://",
                       "socket://"};
    QTest::newRow("a serial server's port") << "zeltorctl send -p rf" << QStringList{"rfc2217://"};
    // The typed com1 fits COM16 but not COM4, and the offer has the spelling of the table.
    QTest::newRow("ports in any case") << "zeltorctl send -p com1" << QStringList{"COM16"};
}

void ZeltorctlTest::completion() {
    QFETCH(QString, line);
    QFETCH(QStringList, offered);
    // The completion is a bash script, so without bash there is nothing to run.
    if (QStandardPaths::findExecutable("bash").isEmpty())
        QSKIP("no bash");
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path())); // no file names among the answers
    QFile standIn(dir.filePath("zeltorctl"));
    QVERIFY(standIn.open(QIODevice::WriteOnly));
    // Any call other than "ports" ends with 64. The two rows cover the shapes the completion must
    // read: a dash for no stable name, and two stable names joined by a comma, which are offered
    // separately.
    standIn.write("#!/bin/sh\n"
                  "[ \"$1\" = ports ] || exit 64\n"
                  "echo 'PORT   DEVICE        STABLE NAME  ADAPTER                 STATUS'\n"
                  "echo 'COM4   /dev/ttyS3    -            -                       free'\n"
                  "echo 'COM16  /dev/ttyUSB5  "
                  "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0,"
                  "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if01-port0  "
                  "FT232R USB UART (FTDI)  in use by process 12 (cat)'\n");
    // The script must be closed before it is run: its text may still be buffered, and Linux
    // refuses to execute a file that is open for writing.
    standIn.close();
    QVERIFY(standIn.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(completionsFor(line, dir.path()), offered);
}

void ZeltorctlTest::everyDeclaredOptionIsInHelpManPageAndCompletion() {
    if (QStandardPaths::findExecutable("bash").isEmpty())
        QSKIP("no bash");
    QFile manFile(QStringLiteral(ZELTORCTL_MAN_PAGE));
    QVERIFY(manFile.open(QIODevice::ReadOnly));
    const QStringList man = QString::fromUtf8(manFile.readAll()).split('\n');
    QTemporaryDir dir;
    // An empty folder, so that no file name can turn up among the completions.
    QVERIFY(QDir::setCurrent(dir.path()));

    std::vector<std::pair<const char*, unsigned>> commands;
    // The bit tells which options belong to a command: an option's mask is tested against it
    // below.
    for (const char* name : OptionTable::commandNames)
        commands.emplace_back(name, OptionTable::commandBit(name));
    std::map<QString, QString> help;
    std::map<QString, QStringList> completion;
    // Help and completion are asked for once per command and kept, because each takes a process of
    // its own and the loop over the options would start them many times.
    for (const auto& [name, bit] : commands) {
        help[name] = QString::fromUtf8(runZeltorctl({name, "--help"}).out);
        completion[name] = completionsFor(QStringLiteral("zeltorctl %1 -").arg(name));
    }
    const QString programHelp = QString::fromUtf8(runZeltorctl({"--help"}).out);

    int checked = 0;
    for (const OptionTable::Option& option : OptionTable::options) {
        const QString longName = QStringLiteral("--") + QLatin1String(option.name);
        const QString shortName =
            *option.shortName ? QStringLiteral("-") + QLatin1String(option.shortName) : QString();
        // The man page gives it an entry of its own, with its short form beside it.
        const QString manLong = QString(longName).replace("-", "\\-");
        // In the source of the man page a hyphen is written with a backslash before it, so
        // --wait-port is looked for as \-\-wait\-port and a short p as \fB\-p\fR.
        const QString manShort =
            QStringLiteral("\\fB\\-%1\\fR").arg(QLatin1String(option.shortName));
        // The long and the short form have to stand on the same line, which shows that they belong
        // to one entry.
        const bool inMan = std::any_of(man.begin(), man.end(), [&](const QString& line) {
            return line.contains(manLong) && (shortName.isEmpty() || line.contains(manShort));
        });
        QVERIFY2(inMan, qPrintable(longName + " has no entry in the man page"));
        // Options common to the commands must also be in the program's own help; the others are
        // looked for only in the help of the commands they belong to.
        if (option.group == OptionTable::Group::Common)
            QVERIFY2(programHelp.contains(OptionTable::spelled(option)),
                     qPrintable(longName + " is not in zeltorctl --help"));
        for (const auto& [name, bit] : commands) {
            // Options a command does not take are passed over; that they appear there wrongly is
            // not checked.
            if (!(option.commands & bit))
                continue;
            QVERIFY2(help[name].contains(OptionTable::spelled(option) + ' '),
                     qPrintable(longName + " is not in zeltorctl " + name + " --help"));
            QVERIFY2(completion[name].contains(longName),
                     qPrintable(longName + " is not completed after " + name));
            QVERIFY2(shortName.isEmpty() || completion[name].contains(shortName),
                     qPrintable(shortName + " is not completed after " + name));
            ++checked;
        }
    }
    // With an empty table the loops would check nothing and still pass.
    QVERIFY(checked > 0);
}

void ZeltorctlTest::everyValueCompletesAsItsRowSays() {
    if (QStandardPaths::findExecutable("bash").isEmpty())
        QSKIP("no bash");
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    // The only file in the folder, so completing "a" as a file name has exactly one answer. It is
    // closed again as soon as the statement ends.
    QVERIFY(QFile(dir.filePath("a-file")).open(QIODevice::WriteOnly));
    using OptionTable::Completion;
    // What each kind of completion offers for a value begun so.
    const std::map<Completion, std::pair<QString, QStringList>> offers = {
        {Completion::None, {"a", {}}},
        {Completion::File, {"a", {"a-file"}}},
        {Completion::Url, {"r", {"rfc2217://"}}},
        {Completion::Port, {"r", {"rfc2217://"}}},
        {Completion::Rate, {"96", {"9600"}}},
        {Completion::Instruction, {"INST_MOVE_A", {"INST_MOVE_ABSOLUTE"}}},
    };
    int checked = 0;
    for (const OptionTable::Option& option : OptionTable::options) {
        // A flag takes no value, so there is nothing to complete after it.
        if (option.kind == OptionTable::Kind::Flag)
            continue;
        // at() throws for a kind of completion that has no entry above, so a new kind cannot go
        // untested unnoticed.
        const auto& [begun, offered] = offers.at(option.completion);
        // The long and the short spelling must lead to the same offers, so both are tried.
        QStringList names{QStringLiteral("--") + QLatin1String(option.name)};
        if (*option.shortName)
            names << QStringLiteral("-") + QLatin1String(option.shortName);
        for (const char* command : OptionTable::commandNames) {
            if (!(option.commands & OptionTable::commandBit(command)))
                continue;
            for (const QString& name : names) {
                const QString line = QStringLiteral("zeltorctl %1 %2 %3").arg(command, name, begun);
                QVERIFY2(completionsFor(line) == offered,
                         qPrintable(line + " offers " + completionsFor(line).join(", ")));
                ++checked;
            }
        }
    }
    // Guards against a table without a single option that takes a value, for which the loops would
    // pass without a check.
    QVERIFY(checked > 0);
}

QTEST_GUILESS_MAIN(ZeltorctlTest)
#include "tst_zeltorctl.moc"
