/*
 * Checks that the options of a send become the right six texts, and that wrong options are refused
 * with the right message. Each row's words go through OptionValues::ofSendLine and then
 * FrameOptions::compose, the way a script's send line is read, and the result is compared as one
 * joined text. A second table checks the lookup of an instruction by code or name on its own. The
 * numbers in the rows follow one rule: BYTE3 to BYTE5 hold the argument, low byte first, and BYTE6
 * is the sum of the first five modulo 256.
 */
#include "Failure.h"
#include "FrameOptions.h"
#include "OptionValues.h"

#include <QTest>

// The frame options composed by the window's rules, in-process: the six texts a send puts on
// the line and logs, and the mistakes that send nothing.
class FrameOptionsTest : public QObject {
    Q_OBJECT
private slots:
    void compose_data();
    void compose();
    void instructionCode_data();
    void instructionCode();
};

void FrameOptionsTest::compose_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("texts");   // the six, BYTE1 first
    QTest::addColumn<QString>("message"); // empty: composed
    QTest::newRow("none: the window's frame at start") << QStringList{} << "128 0 0 0 0 128"
                                                       << "";
    // The write flag adds 128 to the instruction: 22 + 128 = 150. 1000 is 232 + 3 * 256, and 128 +
    // 150 + 232 + 3 + 0 = 513, which leaves 1 modulo 256.
    QTest::newRow("write, inst 22, arg 1000")
        << QStringList{"--inst", "22", "--write", "--arg", "1000"} << "128 150 232 3 0 1"
        << "";
    // -1 fills all three argument bytes with 255. The sum is 128 + 22 + 765 = 915, and 915 - 3 *
    // 256 = 147.
    QTest::newRow("inst by name, negative arg")
        << QStringList{"--inst", "move_absolute", "--arg=-1"} << "128 22 255 255 255 147"
        << "";
    QTest::newRow("inst in hex, arg in hex")
        << QStringList{"--inst", "0x16", "--arg", "$1FF"} << "128 22 255 1 0 150"
        << "";
    // 16777217 is 2^24 + 1, so only the 1 is left in the low 24 bits.
    QTest::newRow("arg beyond three bytes: its low 24 bits")
        << QStringList{"--arg", "16777217"} << "128 0 1 0 0 129"
        << "";
    QTest::newRow("arg that is no number counts as 0")
        << QStringList{"--arg", "ten"} << "128 0 0 0 0 128"
        << "";
    // "abc" goes out unchanged but counts as 0 in the sum, so the checksum is just the
    // instruction, 10.
    QTest::newRow("start text as it stands, the checksum by its number")
        << QStringList{"--start", "abc", "--inst", "INST_TAV_STATUS"} << "abc 10 0 0 0 10"
        << "";
    // 255 + 1 = 256, which wraps to 0.
    QTest::newRow("start 255") << QStringList{"--start", "255", "--inst", "1"} << "255 1 0 0 0 0"
                               << "";
    QTest::newRow("inst with blanks around it")
        << QStringList{"--inst", " 22 "} << "128 22 0 0 0 150"
        << "";
    QTest::newRow("write alone: instruction 0 with the flag")
        << QStringList{"--write"} << "128 128 0 0 0 0"
        << "";
    // Nothing is put in range or worked out: -1 and 300 stay, and so does the 7. The empty third
    // text shows as two blanks in a row.
    QTest::newRow("fields as they stand, the checksum as given")
        << QStringList{"--fields", "abc,-1,,300,0,7"} << "abc -1  300 0 7"
        << "";
    QTest::newRow("fields with arg")
        << QStringList{"--fields", "1,2,3,4,5,6", "--arg", "3"} << ""
        << "--fields gives all six texts; it goes with none of --start, --inst, --write, --arg";
    QTest::newRow("fields with write")
        << QStringList{"--write", "--fields", "1,2,3,4,5,6"} << ""
        << "--fields gives all six texts; it goes with none of --start, --inst, --write, --arg";
    QTest::newRow("five fields") << QStringList{"--fields", "1,2,3,4,5"} << ""
                                 << "--fields takes six texts separated by commas, BYTE1 first; "
                                    "'1,2,3,4,5' has 5";
    // The comma at the end starts a seventh, empty text, so it is counted and not dropped.
    QTest::newRow("seven fields") << QStringList{"--fields", "1,2,3,4,5,6,"} << ""
                                  << "--fields takes six texts separated by commas, BYTE1 first; "
                                     "'1,2,3,4,5,6,' has 7";
    QTest::newRow("instruction out of range")
        << QStringList{"--inst", "24"} << ""
        << "unknown instruction '24' (a code 0-23 or a name; zeltorctl send --help lists them)";
    QTest::newRow("instruction negative") << QStringList{"--inst", "-1"} << ""
                                          << "unknown instruction '-1' (a code 0-23 or a name; "
                                             "zeltorctl send --help lists them)";
    QTest::newRow("an escape in the instruction shows as a number")
        << QStringList{"--inst", "\x1b[2J"} << ""
        << "unknown instruction '\\x1b[2J' (a code 0-23 or a name; zeltorctl send --help lists "
           "them)";
}

void FrameOptionsTest::compose() {
    QFETCH(QStringList, words);
    QFETCH(QString, texts);
    QFETCH(QString, message);
    try {
        const FrameTexts frame = FrameOptions::compose(OptionValues::ofSendLine(words));
        QStringList composed;
        for (const std::string& field : frame.fields)
            composed << QString::fromStdString(field);
        // Reaching this line in a row that expects a mistake is a failure; the message shows what
        // was composed instead.
        QVERIFY2(message.isEmpty(), qPrintable("composed " + composed.join(' ')));
        QCOMPARE(composed.join(' '), texts);
    } catch (const Failure& failure) {
        // In a row that should compose, the expected message is empty, so an unexpected Failure
        // fails here with its own text.
        QCOMPARE(failure.message(), message);
        QCOMPARE(failure.status(), ExitStatus::Usage);
    }
}

void FrameOptionsTest::instructionCode_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code"); // -1: none
    QTest::newRow("a code") << "3" << 3;
    QTest::newRow("the last code") << "23" << 23;
    QTest::newRow("hex") << "$17" << 23;
    QTest::newRow("a name") << "INST_MOVE_MICROSTEP" << 23;
    // 0 is a real code and must stay distinct from "none"; that is why the table marks a missing
    // code with -1.
    QTest::newRow("without INST_, lower case") << "accel_time" << 0;
    QTest::newRow("with inst_, mixed case") << "Inst_Tav_Status" << 10;
    QTest::newRow("blanks around") << "\tmove_absolute " << 22;
    QTest::newRow("beyond the list") << "24" << -1;
    // A name has to match in full: "MOVE" is not completed to move_absolute.
    QTest::newRow("a name cut short") << "MOVE" << -1;
    QTest::newRow("INST_ alone") << "INST_" << -1;
    QTest::newRow("empty") << "" << -1;
}

void FrameOptionsTest::instructionCode() {
    QFETCH(QString, text);
    QFETCH(int, code);
    QCOMPARE(FrameOptions::instructionCode(text).value_or(-1), code);
}

QTEST_GUILESS_MAIN(FrameOptionsTest)
#include "tst_frame_options.moc"
