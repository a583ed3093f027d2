/*
 * Writes a script text to a file, reads it back through InputFile and Script::read, and compares
 * the steps kept, or the message and status of the Failure thrown. textOf turns a step into a line
 * of text that starts with its line number, so a wrong kind, value or line shows in one comparison
 * of string lists. The last two tests go past the tables: they ask for steps out of order and look
 * ahead for the next expect.
 */
#include "Failure.h"
#include "Script.h"

#include "InputFile.h"

#include <QTemporaryDir>
#include <QTest>

#include <limits>

// A run script read and checked whole, in-process: the steps it keeps and plays, and the one
// message, with its line, of each mistake.
class ScriptTest : public QObject {
    Q_OBJECT
private slots:
    void steps_data();
    void steps();
    void mistakes_data();
    void mistakes();
    void sendsOfOneShapeKeepTheirOwnFrames();
    void nextExpectCountsItsBytes();

private:
    // The script of `text`, read from a file as `zeltorctl run` reads one.
    Script read(const QByteArray& text);
    // One folder serves all rows; it is removed with the test object, and read() writes the same
    // file name in it again and again.
    QTemporaryDir m_dir;
};

namespace {

// A step written out: "2 send 128 150 232 3 0 1", "3 expect 1 2 3 within 1000", "4 sleep 5".
QString textOf(const ScriptStep& step) {
    QString text = QString::number(step.line);
    // Only what belongs to the kind is written out: milliseconds serves expect, sleep and break,
    // while rate and on belong to the line controls.
    switch (step.kind) {
    case ScriptStep::Kind::Send:
        text += " send";
        for (const std::string& field : step.frame.fields)
            text += ' ' + QString::fromStdString(field);
        break;
    case ScriptStep::Kind::Expect:
        text += " expect";
        // The largest limit there is keeps text() from cutting a long list, so a comparison sees
        // all the bytes.
        text += ' ' + step.expected.text(std::numeric_limits<std::size_t>::max());
        text += QStringLiteral(" within %1").arg(step.milliseconds);
        break;
    case ScriptStep::Kind::Sleep:
        text += QStringLiteral(" sleep %1").arg(step.milliseconds);
        break;
    case ScriptStep::Kind::Baud:
        text += QStringLiteral(" baud %1").arg(step.rate);
        break;
    case ScriptStep::Kind::Dtr:
    case ScriptStep::Kind::Rts:
        text += QStringLiteral(" %1 %2").arg(step.kind == ScriptStep::Kind::Dtr ? "dtr" : "rts",
                                             step.on ? "on" : "off");
        break;
    case ScriptStep::Kind::Break:
        text += QStringLiteral(" break %1").arg(step.milliseconds);
        break;
    }
    return text;
}

QStringList stepsOf(const Script& script) {
    QStringList steps;
    for (std::size_t i = 0; i < script.size(); ++i)
        steps << textOf(script.step(i));
    return steps;
}

} // namespace

Script ScriptTest::read(const QByteArray& text) {
    // The function returns a Script, so QVERIFY, which returns nothing, cannot be used here;
    // trouble with the file itself ends the program through qFatal instead.
    const QString path = m_dir.filePath("script");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    // Closing writes out what QFile still buffers; without it the InputFile opened next could find
    // the file short or empty.
    file.close();
    QString error;
    const std::unique_ptr<InputFile> source = InputFile::open(path, &error);
    if (!source)
        qFatal("cannot read %s: %s", qPrintable(path), qPrintable(error));
    // The source is destroyed on return while the Script lives on, so the tests count on steps
    // that can be asked for after their InputFile is gone. "s" is the name the messages begin
    // with.
    return Script::read("s", *source);
}

void ScriptTest::steps_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("empty") << QByteArray() << QStringList{};
    QTest::newRow("comments and blank lines only")
        << QByteArray("# a rig\n\n   \t\n  # indented\n") << QStringList{};
    // Write adds 128 to the instruction, 22 + 128 = 150. The argument 1000 goes low byte first as
    // 232 3 0, since 3 * 256 + 232 = 1000. The last byte is the sum of the others modulo 256: 128
    // + 150 + 232 + 3 = 513, which leaves 1. The expect without a time gets 1000 ms.
    QTest::newRow("send, expect, sleep")
        << QByteArray("send --inst 22 --write --arg 1000\nexpect 128 150 232 3 0 1\nsleep 5\n")
        << QStringList{"1 send 128 150 232 3 0 1", "2 expect 128 150 232 3 0 1 within 1000",
                       "3 sleep 5"};
    QTest::newRow("the default frame")
        << QByteArray("send\n") << QStringList{"1 send 128 0 0 0 0 128"};
    QTest::newRow("expect within, hex bytes") << QByteArray("expect $80 0x0A 255 within 20\n")
                                              << QStringList{"1 expect 128 10 255 within 20"};
    QTest::newRow("within 0") << QByteArray("expect 1 within 0\n")
                              << QStringList{"1 expect 1 within 0"};
    // The last line has no line end and must still be kept as a step; a plus sign before the time
    // is accepted.
    QTest::newRow("line ends of another system, blanks around, no last line end")
        << QByteArray("  send --fields=1,2,3,4,5,6 \r\n\tsleep +7\r\nexpect 6")
        << QStringList{"1 send 1 2 3 4 5 6", "2 sleep 7", "3 expect 6 within 1000"};
    // The step keeps the text abc as given, while the sum counts it as 0, so the last byte is 0.
    QTest::newRow("line numbers count comments")
        << QByteArray("# one\n\nsend --start=abc\n# four\nsleep 0\n")
        << QStringList{"3 send abc 0 0 0 0 0", "5 sleep 0"};
    // $4B0 is 4 * 256 + 11 * 16 = 1200. A rate of 0 is kept as 0 and not replaced by a default.
    QTest::newRow("the line controls")
        << QByteArray("baud 115200\ndtr off\nrts on\nbreak 250\nbaud $4B0\nbaud 0\nsend\n")
        << QStringList{"1 baud 115200",         "2 dtr off",   "3 rts on",
                       "4 break 250",           "5 baud 1200", "6 baud 0",
                       "7 send 128 0 0 0 0 128"};
    // 100,000 empty lines come first, so the two steps must carry 100001 and 100002: a line number
    // has to survive well past 16 bits.
    QTest::newRow("a line's number beside its kind, far down")
        << QByteArray(100000, '\n') + "break 1\nrts off\n"
        << QStringList{"100001 break 1", "100002 rts off"};
    QTest::newRow("a send repeated is the same frame")
        << QByteArray("send --arg 2\nsend --arg 2\n")
        << QStringList{"1 send 128 0 2 0 0 130", "2 send 128 0 2 0 0 130"};
}

void ScriptTest::steps() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, steps);
    QCOMPARE(stepsOf(read(text)), steps);
}

void ScriptTest::mistakes_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown command")
        << QByteArray("# fine\nwait 5\n")
        << "s:2: unknown command 'wait' (send, expect, sleep, baud, dtr, rts or break)";
    QTest::newRow("commands are words of their own")
        << QByteArray("sendx\n")
        << "s:1: unknown command 'sendx' (send, expect, sleep, baud, dtr, rts or break)";
    // Eight bytes, given as a length so that the text goes on after the NUL; as a plain C string
    // it would be "wa".
    QTest::newRow("a NUL shows as a number")
        << QByteArray("wa\0it 5\n", 8)
        << "s:1: unknown command 'wa\\x00it' (send, expect, sleep, baud, dtr, rts or break)";
    QTest::newRow("an unknown frame option")
        << QByteArray("send\nsend --inst 3 --wait 5\n") << "s:2: send: unknown frame option --wait";
    QTest::newRow("a frame option without its value")
        << QByteArray("send --arg\n") << "s:1: --arg needs a value";
    QTest::newRow("an unknown instruction")
        << QByteArray("send --inst 30\n")
        << "s:1: unknown instruction '30' (a code 0-23 or a name; zeltorctl send --help lists "
           "them)";
    // Both lines have the same options and differ in values only. Having accepted the first must
    // not let the second through, whose instruction 30 lies outside 0-23.
    QTest::newRow("a send like one checked before, but wrong")
        << QByteArray("send --arg 1 --inst 3\nsend --arg 2 --inst 30\n")
        << "s:2: unknown instruction '30' (a code 0-23 or a name; zeltorctl send --help lists "
           "them)";
    QTest::newRow("a send of a right shape whose value is missing")
        << QByteArray("send --arg 1\nsend --arg\n") << "s:2: --arg needs a value";
    QTest::newRow("fields with another frame option")
        << QByteArray("send --fields 1,2,3,4,5,6 --start 1\n")
        << "s:1: --fields gives all six texts; it goes with none of --start, --inst, --write, "
           "--arg";
    // The messages about a rate differ only in the words quoted, so the rows fill them into one
    // template; a line without a rate quotes nothing between the marks.
    const QString rate = "baud takes one line rate in bits per second (a whole number; 0 keeps "
                         "the device's rate), not '%1'";
    QTest::newRow("baud not a number") << QByteArray("baud fast\n") << "s:1: " + rate.arg("fast");
    QTest::newRow("baud negative") << QByteArray("baud -9600\n") << "s:1: " + rate.arg("-9600");
    QTest::newRow("baud of two words")
        << QByteArray("baud 9600 8N1\n") << "s:1: " + rate.arg("9600 8N1");
    QTest::newRow("baud without a rate") << QByteArray("baud\n") << "s:1: " + rate.arg("");
    QTest::newRow("dtr without on or off") << QByteArray("dtr 1\n") << "s:1: dtr takes on or off";
    QTest::newRow("rts with more") << QByteArray("rts on off\n") << "s:1: rts takes on or off";
    QTest::newRow("break without its time")
        << QByteArray("break\n") << "s:1: break takes one number of milliseconds";
    QTest::newRow("break negative")
        << QByteArray("break -5\n") << "s:1: break takes one number of milliseconds";
    QTest::newRow("expect without bytes")
        << QByteArray("expect\n") << "s:1: expect needs at least one byte (or frame)";
    // "within" begins the time and is not taken for a byte, so no byte is left to expect.
    QTest::newRow("expect with only a time")
        << QByteArray("expect within 5\n") << "s:1: expect needs at least one byte (or frame)";
    QTest::newRow("a byte beyond 255")
        << QByteArray("send\nexpect 128 256\n")
        << "s:2: expect: '256' is no byte (0-255, decimal, $hex or 0xhex, or *)";
    // 0xFF never occurs in UTF-8 and 0x1B is the escape character; both must come out as printable
    // text instead of reaching a terminal raw.
    QTest::newRow("bytes that are no UTF-8 show as numbers")
        << QByteArray("expect 1 \xff\x1b\n")
        << "s:1: expect: '\\xff\\x1b' is no byte (0-255, decimal, $hex or 0xhex, or *)";
    QTest::newRow("within not milliseconds")
        << QByteArray("expect 1 within -1\n")
        << "s:1: within takes milliseconds (0 or more), not '-1'";
    QTest::newRow("sleep without a number")
        << QByteArray("sleep\n") << "s:1: sleep takes one number of milliseconds";
    QTest::newRow("sleep of two numbers")
        << QByteArray("sleep 1 2\n") << "s:1: sleep takes one number of milliseconds";
    // 2147483648 is 2^31, one more than the largest 32-bit int.
    QTest::newRow("sleep beyond int")
        << QByteArray("sleep 2147483648\n") << "s:1: sleep takes one number of milliseconds";
}

void ScriptTest::mistakes() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    try {
        const Script script = read(text);
        // A script wrongly accepted is shown with the steps it was read as, which tells how the
        // bad line was understood.
        QFAIL(qPrintable("read as " + stepsOf(script).join("; ")));
    } catch (const Failure& failure) {
        QCOMPARE(failure.message(), message);
        QCOMPARE(failure.status(), ExitStatus::Usage);
    }
}

void ScriptTest::sendsOfOneShapeKeepTheirOwnFrames() {
    // Sends that differ only in their argument or start byte are checked once, but each is
    // composed from its own options, also when played out of order and again.
    const Script script =
        read("send --arg 1\nsend --arg 2\nsend --arg=3 --start 7\nsend --arg=4 --start 8\n");
    // The last bytes follow each line's own values: 128 + 1 = 129, 128 + 2 = 130, 7 + 3 = 10 and 8
    // + 4 = 12. A frame composed from another line's options would show here.
    const QStringList frames{"1 send 128 0 1 0 0 129", "2 send 128 0 2 0 0 130",
                             "3 send 7 0 3 0 0 10", "4 send 8 0 4 0 0 12"};
    QCOMPARE(stepsOf(script), frames);
    // Step 0 is asked for twice running, and after step 3, so an answer that depended on the step
    // asked for before would differ.
    for (const std::size_t index : {3, 0, 0, 2, 1})
        QCOMPARE(textOf(script.step(index)), frames[int(index)]);
}

void ScriptTest::nextExpectCountsItsBytes() {
    const Script script = read("send\nexpect 1 2 3\nsleep 1\nexpect 4\nsend\n");
    // Starts at a value no call should leave behind, so a call that forgets to set the count is
    // noticed.
    std::size_t bytes = 99;
    QCOMPARE(script.nextExpect(0, &bytes), std::size_t(1));
    QCOMPARE(bytes, std::size_t(3));
    // From the sleep at index 2 the next expect is index 3, with its single byte; the three bytes
    // of the earlier expect must not be added in.
    QCOMPARE(script.nextExpect(2, &bytes), std::size_t(3));
    QCOMPARE(bytes, std::size_t(1));
    // With no expect left the result is size(), one past the last index, and the count is set to
    // 0. A caller has to compare with size() before using the result as an index.
    QCOMPARE(script.nextExpect(4, &bytes), script.size());
    QCOMPARE(bytes, std::size_t(0));
}

QTEST_GUILESS_MAIN(ScriptTest)
#include "tst_script.moc"
