/*
 * Drives the zeltorctl binary over a pseudo-terminal and compares its output, log file and exit
 * status with fixed texts. Most tests keep one order: start the child, read its six-byte frame at
 * the far end, which shows the port is open, then write an answer or cut the line, and call
 * finish() before comparing what was printed. loggedLines() and objects() turn text and JSON
 * output into lists that can be compared whole. Each test makes its own peer and child, so no
 * state passes from one to the next.
 */
#include "CliTexts.h"
#include "DeviceHolder.h"
#include "PtyPeer.h"
#include "ZeltorctlProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <termios.h>

// What comes back read as frames (--frames), bytes in hex (--hex), expects of any byte and of a
// good frame, and the port's events in the log file and in JSON: the real binary as a child,
// its port a pseudo-terminal whose far end the test plays.
class ZeltorctlFramesTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the slot ending in _data first, then runs the slot of the same name once for
    // each row it made.
    void answersReadAsFrames_data();
    void answersReadAsFrames();
    void framesInJson();
    void aSplitAnswerIsOneFrame();
    void expectAnyByteAndGoodFrames_data();
    void expectAnyByteAndGoodFrames();
    void bytesInHex();
    void portEventsInTheLogAndJson();
    void aScriptsRateChangeIsTold();
    void aLostPortIsTold();
    void aRefusedOpenIsTold();
};

namespace {

// The lines of a log file without their times.
QStringList loggedLines(const QString& path) {
    QFile file(path);
    // A log that cannot be opened gives one telling line, so the comparison fails with that text
    // in its message instead of an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return {"no log file"};
    QStringList result;
    // Drops everything up to the first space, which is the time, and keeps later spaces as they
    // are.
    for (const QString& line : lines(file.readAll()))
        result << line.section(' ', 1);
    return result;
}

// One object for each line. A line that is not JSON becomes an empty object and still counts, so
// the size checks notice it.
QList<QJsonObject> objects(const QByteArray& text) {
    QList<QJsonObject> result;
    for (const QString& line : lines(text))
        result << QJsonDocument::fromJson(line.toUtf8()).object();
    return result;
}

} // namespace

void ZeltorctlFramesTest::answersReadAsFrames_data() {
    QTest::addColumn<QByteArray>("answer"); // one write of the far end
    QTest::addColumn<QStringList>("printed");
    const QString sent = "MSG Sent: 128 0 0 0 0 128";
    // The sixth byte is the low byte of the sum of the first five: 128 + 10 + 1 + 0 + 0 = 139.
    QTest::newRow("a good frame") << bytes({128, 10, 1, 0, 0, 139})
                                  << QStringList{
                                         sent,
                                         "frame: 128 10 1 0 0 139 (INST_TAV_STATUS, argument 1)"};
    // A wrong sum does not stop the reading: the six bytes are still decoded, and the line adds
    // the sum that was due.
    QTest::newRow("a bad checksum")
        << bytes({128, 10, 1, 0, 0, 140})
        << QStringList{sent, "bad checksum: 128 10 1 0 0 140 (INST_TAV_STATUS, argument 1; the "
                             "first five call for 139)"};
    // 150 is 128 + 22, the high bit marking a write of instruction 22. The argument has its low
    // byte first: 232 + 3 * 256 = 1000. The sum 513 leaves 1 in its low byte. The second frame
    // must start right after the sixth byte.
    QTest::newRow("two answers merged")
        << bytes({128, 150, 232, 3, 0, 1, 128, 10, 1, 0, 0, 139})
        << QStringList{sent, "frame: 128 150 232 3 0 1 (INST_MOVE_ABSOLUTE, write, argument 1000)",
                       "frame: 128 10 1 0 0 139 (INST_TAV_STATUS, argument 1)"};
    // A frame starts at 128, so the 7 before it is told apart. The last two bytes might still grow
    // into a frame, and are told as none once the run ends.
    QTest::newRow("a stray byte, a frame, a frame cut short by the end")
        << bytes({7, 128, 10, 1, 0, 0, 139, 128, 10})
        << QStringList{sent, "no whole frame: 7",
                       "frame: 128 10 1 0 0 139 (INST_TAV_STATUS, argument 1)",
                       "no whole frame: 128 10"};
    // The second 10 pushes the rest along by one: the six bytes taken hold the argument 10 + 1 *
    // 256 = 266 and sum to 149, but end in 0. The true checksum, 139, is left over and cannot
    // start a frame.
    QTest::newRow("a doubled byte")
        << bytes({128, 10, 10, 1, 0, 0, 139})
        << QStringList{sent,
                       "bad checksum: 128 10 10 1 0 0 (INST_TAV_STATUS, argument 266; the first "
                       "five call for 149)",
                       "no whole frame: 139"};
}

void ZeltorctlFramesTest::answersReadAsFrames() {
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, printed);
    QTemporaryDir dir;
    const QString log = dir.filePath("rig.log");
    PtyPeer peer;
    Zeltorctl run;
    run.start({"--frames", "-l", log, "--port", peer.linkPath(), "send", "--wait", "1000"});
    // The answer is written only after the frame has come, so it falls inside the second that
    // --wait keeps the port open.
    QCOMPARE(peer.read(6, 10000).size(), 6);
    QVERIFY(peer.write(answer));
    QCOMPARE(run.finish(), 0);
    QCOMPARE(lines(run.out), printed);
    QCOMPARE(run.err, QByteArray());
    // The log file: the same lines with their times, between the port's open and close.
    const QString path = peer.linkPath();
    QCOMPARE(loggedLines(log), QStringList{"port opened: " + path + ", 9600 bit/s"} + printed +
                                   QStringList{"port closed: " + path});
}

void ZeltorctlFramesTest::framesInJson() {
    PtyPeer peer;
    Zeltorctl run;
    run.start({"--frames", "--json", "--port", peer.linkPath(), "send", "--wait", "1000"});
    QCOMPARE(peer.read(6, 10000).size(), 6);
    // Six bytes with a checksum one too high, then a 5 that belongs to no frame.
    QVERIFY(peer.write(bytes({128, 10, 1, 0, 0, 140, 5})));
    QCOMPARE(run.finish(), 0);
    const QList<QJsonObject> records = objects(run.out);
    QCOMPARE(records.size(), 5); // opened, sent, the frame, the stray byte, closed
    QCOMPARE(records[2]["direction"].toString(), "received");
    QCOMPARE(records[2]["frame"].toString(), "bad checksum");
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    QCOMPARE(records[2]["bytes"].toArray(), (QJsonArray{128, 10, 1, 0, 0, 140}));
    QCOMPARE(records[2]["instruction"].toString(), "INST_TAV_STATUS");
    QCOMPARE(records[2]["code"].toInt(), 10);
    QCOMPARE(records[2]["argument"].toInt(), 1);
    // The default is true, so a record without the "write" key fails here as well.
    QCOMPARE(records[2]["write"].toBool(true), false);
    QCOMPARE(records[3]["frame"].toString(), "none");
    QCOMPARE(records[3]["bytes"].toArray(), (QJsonArray{5}));
    QVERIFY(!records[3].contains("instruction"));
}

void ZeltorctlFramesTest::aSplitAnswerIsOneFrame() {
    // The second frame goes out only once the first part of the answer has been read: the two
    // parts reach zeltorctl apart, and make one frame.
    PtyPeer peer;
    Zeltorctl run;
    // The first expect is met by three bytes, before a frame is whole, and that lets the second
    // send go. The next expect waits for the remaining three.
    run.start({"--frames", "--port", peer.linkPath(), "run", "-"},
              "send\nexpect 128 10 1 within 5000\nsend --inst 1\nexpect 0 0 139 within 5000\n");
    QCOMPARE(peer.read(6, 10000).size(), 6);
    QVERIFY(peer.write(bytes({128, 10, 1})));
    QCOMPARE(peer.read(6, 10000).toHex(' '), bytes({128, 1, 0, 0, 0, 129}).toHex(' '));
    QVERIFY(peer.write(bytes({0, 0, 139})));
    QCOMPARE(run.finish(), 0);
    // The frame comes after both sends, although its first half arrived between them: its line is
    // printed only when the sixth byte is in.
    QCOMPARE(lines(run.out),
             (QStringList{"MSG Sent: 128 0 0 0 0 128", "MSG Sent: 128 1 0 0 0 129",
                          "frame: 128 10 1 0 0 139 (INST_TAV_STATUS, argument 1)"}));
}

void ZeltorctlFramesTest::expectAnyByteAndGoodFrames_data() {
    QTest::addColumn<QByteArray>("expect");
    QTest::addColumn<QByteArray>("answer");
    // The exit status: 0 when the expect is met, 1 when other bytes came.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QByteArray status = bytes({128, 10, 1, 0, 0, 139});
    QTest::newRow("any bytes, met") << QByteArray("expect 128 * 1 0 0 *") << status << 0 << "";
    QTest::newRow("a good frame, met") << QByteArray("expect frame") << status << 0 << "";
    // Both conditions apply: the given bytes must match, and the checksum must add up.
    QTest::newRow("a good frame of given bytes, met")
        << QByteArray("expect frame 128 10 * * * *") << status << 0 << "";
    // The expect is on the script's second line, after "send", hence "script:2". The @ stands for
    // the port's path, which is known only once the peer exists.
    QTest::newRow("a good frame, a bad checksum came")
        << QByteArray("expect frame") << bytes({128, 10, 1, 0, 0, 140}) << 1
        << "script:2: @: expected a frame with a good checksum, came 128 10 1 0 0 140 (the "
           "checksum does not add up: the first five call for 139)";
    // Bytes are counted from 1: the third is 1 where the script asks for 2, and the stars before
    // and after it accept what came.
    QTest::newRow("any bytes, another differs")
        << QByteArray("expect 128 * 2 0 0 *") << status << 1
        << "script:2: @: expected 128 * 2 0 0 *, came 128 10 1 0 0 139 (byte 3 differs)";
}

void ZeltorctlFramesTest::expectAnyByteAndGoodFrames() {
    QFETCH(QByteArray, expect);
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QString, error);
    QTemporaryDir dir;
    writeFile(dir, "script", "send\n" + expect + " within 5000\n");
    QVERIFY(QDir::setCurrent(dir.path())); // so the message names the script as given
    PtyPeer peer;
    Zeltorctl run;
    run.start({"run", "--port", peer.linkPath(), "script"});
    QCOMPARE(peer.read(6, 10000).size(), 6);
    QVERIFY(peer.write(answer));
    QCOMPARE(run.finish(), status);
    if (error.isEmpty())
        QCOMPARE(run.err, QByteArray());
    else
        QCOMPARE(QString::fromUtf8(run.err),
                 "zeltorctl: " + error.replace('@', peer.linkPath()) + '\n');
}

void ZeltorctlFramesTest::bytesInHex() {
    QTemporaryDir dir;
    const QString log = dir.filePath("rig.log");
    // The plain run also writes a log file; the JSON run checks standard output alone.
    for (const bool json : {false, true}) {
        PtyPeer peer;
        Zeltorctl run;
        QStringList arguments{"--hex",   "--port", peer.linkPath(), "send",   "--inst", "22",
                              "--write", "--arg",  "1000",          "--wait", "1000"};
        if (json)
            arguments << "--json";
        else
            arguments << "-l" << log;
        run.start(arguments);
        QCOMPARE(peer.read(6, 10000).size(), 6);
        QVERIFY(peer.write(bytes({128, 10, 1, 0, 0, 139})));
        QCOMPARE(run.finish(), 0);
        if (json) {
            // JSON keeps numbers.
            const QList<QJsonObject> records = objects(run.out);
            // Opened, sent, received, closed.
            QCOMPARE(records.size(), 4);
            QCOMPARE(records[1]["bytes"].toArray(), (QJsonArray{128, 150, 232, 3, 0, 1}));
            QCOMPARE(records[2]["bytes"].toArray(), (QJsonArray{128, 10, 1, 0, 0, 139}));
            continue;
        }
        // 1000 is 03E8, sent low byte first as E8 03; 96 is 150, instruction 22 with the write
        // bit. The received line ends in a space, the sent one does not.
        const QStringList printed{"MSG Sent: 80 96 E8 03 00 01", "MSG Recv: 80 0A 01 00 00 8B "};
        QCOMPARE(lines(run.out), printed);
        // Skips the line of the open and leaves out that of the close.
        QCOMPARE(loggedLines(log).mid(1, 2), printed);
    }
}

void ZeltorctlFramesTest::portEventsInTheLogAndJson() {
    // At --baud 0 the line keeps the device's rate: the log tells which that was.
    PtyPeer peer;
    termios settings = peer.lineSettings();
    ::cfsetospeed(&settings, B38400);
    ::cfsetispeed(&settings, B38400);
    // Set before the child starts, and different from the 9600 the other runs open at, so the
    // 38400 told can only have come from the line.
    QVERIFY(peer.setLineSettings(settings));
    QTemporaryDir dir;
    const QString log = dir.filePath("rig.log");
    Zeltorctl run;
    // Open a while after the frame: a close discards what the pty's far end has not read.
    run.start({"-b", "0", "--json", "-l", log, "--port", peer.linkPath(), "send", "--wait", "500"});
    QCOMPARE(peer.read(6, 10000).size(), 6);
    QCOMPARE(run.finish(), 0);
    const QList<QJsonObject> records = objects(run.out);
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0]["event"].toString(), "opened");
    QCOMPARE(records[0]["port"].toString(), peer.linkPath());
    QCOMPARE(records[0]["device"].toString(), peer.linkPath());
    QCOMPARE(records[0]["rate"].toInt(), 38400);
    QCOMPARE(records[1]["direction"].toString(), "sent");
    QCOMPARE(records[2]["event"].toString(), "closed");
    QVERIFY(!records[2].contains("rate"));
    // The file has the same records.
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Whole objects are compared, so a key found in only one of the two places fails the test.
    QCOMPARE(objects(file.readAll()), records);
}

void ZeltorctlFramesTest::aScriptsRateChangeIsTold() {
    // The frame before the change leaves at 9600, the one after at 19200: the log says so.
    PtyPeer peer;
    QTemporaryDir dir;
    const QString log = dir.filePath("rig.log");
    Zeltorctl run;
    run.start({"-l", log, "--port", peer.linkPath(), "run", "-"},
              "send\nbaud 19200\nsend --inst 1\nsleep 500\n"); // read before the close
    // Both frames are taken together, twelve bytes, while the script's sleep still holds the port
    // open.
    QCOMPARE(peer.read(12, 10000).size(), 12);
    QCOMPARE(run.finish(), 0);
    const QString path = peer.linkPath();
    // The order is what counts: the rate change must stand between the two frames.
    QCOMPARE(loggedLines(log),
             (QStringList{"port opened: " + path + ", 9600 bit/s", "MSG Sent: 128 0 0 0 0 128",
                          "port rate changed: " + path + ", 19200 bit/s",
                          "MSG Sent: 128 1 0 0 0 129", "port closed: " + path}));
}

void ZeltorctlFramesTest::aLostPortIsTold() {
    PtyPeer peer;
    // The child must not inherit the far end, or closing it here would not hang up the line.
    QVERIFY(::fcntl(peer.master(), F_SETFD, FD_CLOEXEC) == 0);
    QTemporaryDir dir;
    const QString log = dir.filePath("rig.log");
    Zeltorctl run;
    // The sleep far outlasts the test, so the run ends because the line hangs up and not because
    // the script is done.
    run.start({"-l", log, "--port", peer.linkPath(), "run", "-"}, "send\nsleep 60000\n");
    QCOMPARE(peer.read(6, 10000).size(), 6);
    // The far end closes only after the sent line is out, so the loss cannot overtake it.
    QVERIFY(run.waitForOutput("MSG Sent: "));
    peer.closeMaster();
    // A lost port ends with 2, as a refused open does, while an unmet expect ends with 1.
    QCOMPARE(run.finish(), 2);
    const QString path = peer.linkPath();
    const QStringList logged = loggedLines(log);
    QCOMPARE(logged.size(), 3);
    QCOMPARE(logged[0], "port opened: " + path + ", 9600 bit/s");
    QCOMPARE(logged[1], "MSG Sent: 128 0 0 0 0 128");
    // Lost, and so closed: no close is told after it.
    QVERIFY2(logged[2].startsWith("port lost: " + path + ": "), qPrintable(logged[2]));
    // Standard output says nothing of the loss; in a plain text run it is the log that tells it.
    QCOMPARE(lines(run.out), QStringList{"MSG Sent: 128 0 0 0 0 128"});
}

void ZeltorctlFramesTest::aRefusedOpenIsTold() {
    PtyPeer peer;
    DeviceHolder holder(peer.slavePath(), DeviceHolder::Way::Exclusive);
    // The device must be held before zeltorctl starts, or its open would succeed.
    QVERIFY(holder.holds());
    QTemporaryDir dir;
    const QString log = dir.filePath("rig.log");
    int code = 0;
    const Zeltorctl run =
        runZeltorctl({"--json", "-l", log, "send", "--port", peer.linkPath()}, {}, &code);
    QCOMPARE(code, 2);
    QVERIFY2(run.err.startsWith("zeltorctl: Com port already open! "), run.err.constData());
    // The record gives the reason standard error gives.
    const QList<QJsonObject> records = objects(run.out);
    // A port that never opened has neither an "opened" nor a "closed" record.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0]["event"].toString(), "refused");
    QCOMPARE(records[0]["port"].toString(), peer.linkPath());
    QCOMPARE("zeltorctl: " + records[0]["reason"].toString() + '\n', QString::fromUtf8(run.err));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(objects(file.readAll()), records);
}

// Runs without a GUI application object, so the tests need no display.
QTEST_GUILESS_MAIN(ZeltorctlFramesTest)
#include "tst_zeltorctl_frames.moc"
