/*
 * Checks the arithmetic under the command frame without an editor: splitting an argument into
 * three bytes, adding up the checksum, forming the instruction byte, and the list of instruction
 * names. Tables give worked values at the edges of 32 bits, and a sweep over sample numbers
 * compares the checksum with the sum of the single low bytes. The tests share no state and can run
 * in any order.
 */
#include "CommandFrame.h"
#include "InstructionTable.h"
#include "TextToNumber.h"

#include <QTest>

#include <limits>

using Bytes3 = std::array<std::uint8_t, 3>;
// Lets the array travel through the test table, where addColumn and QFETCH need a registered type.
// The alias is needed as well: the comma in std::array<std::uint8_t, 3> would split the macro's
// argument.
Q_DECLARE_METATYPE(Bytes3)

// The frame's byte rules: instruction byte, argument bytes, checksum, and the instruction list.
class FrameRulesTest : public QObject {
    Q_OBJECT
private slots:
    void argumentBytes_data();
    void argumentBytes();
    void checksum_data();
    void checksum();
    void checksumMatchesTheBytesSent();
    void instructionBytes();
    void instructionTable();
};

void FrameRulesTest::argumentBytes_data() {
    QTest::addColumn<int>("argument");
    QTest::addColumn<Bytes3>("bytes");
    // Low byte first: 300 = 44 + 1 * 256.
    QTest::newRow("300") << 300 << Bytes3{44, 1, 0};
    QTest::newRow("1000") << 1000 << Bytes3{232, 3, 0};
    QTest::newRow("65536") << 65536 << Bytes3{0, 0, 1};
    QTest::newRow("16777215") << 16777215 << Bytes3{255, 255, 255};
    QTest::newRow("16777216 drops bits 24-31") << 16777216 << Bytes3{0, 0, 0};
    QTest::newRow("-1") << -1 << Bytes3{255, 255, 255};
    QTest::newRow("-5") << -5 << Bytes3{251, 255, 255};
    // -8388608 is FF800000 in hexadecimal, so just the top bit of the third byte remains.
    QTest::newRow("-8388608") << -8388608 << Bytes3{0, 0, 128};
    QTest::newRow("largest") << 2147483647 << Bytes3{255, 255, 255};
    // Taken from numeric_limits because 2147483648 does not fit an int: the literal with a minus
    // would have a wider type than the int column.
    QTest::newRow("least") << int(std::numeric_limits<qint32>::min()) << Bytes3{0, 0, 0};
}

void FrameRulesTest::argumentBytes() {
    QFETCH(int, argument);
    QFETCH(Bytes3, bytes);
    QCOMPARE(FrameRules::argumentBytes(argument), bytes);
}

void FrameRulesTest::checksum_data() {
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<int>("checksum");
    QTest::newRow("start frame") << QList<int>{128, 0, 0, 0, 0} << 128;
    QTest::newRow("write flag on row 0") << QList<int>{128, 128, 0, 0, 0} << 0;
    // 128 + 150 + 232 + 3 = 513, and 513 - 2 * 256 = 1.
    QTest::newRow("row 22 written, argument 1000") << QList<int>{128, 150, 232, 3, 0} << 1;
    QTest::newRow("start byte 300") << QList<int>{300, 0, 0, 0, 0} << 44;
    QTest::newRow("start byte -5") << QList<int>{-5, 0, 0, 0, 0} << 251;
    // Twice 2147483647 plus 2 is exactly 2 to the 32nd, which leaves 0. A signed sum would
    // overflow on the way.
    QTest::newRow("sum wraps at 32 bits") << QList<int>{2147483647, 2147483647, 2, 0, 0} << 0;
    QTest::newRow("least values") << QList<int>{int(std::numeric_limits<qint32>::min()), -1, 0, 0,
                                                0}
                                  << 255;
}

void FrameRulesTest::checksum() {
    QFETCH(QList<int>, numbers);
    QFETCH(int, checksum);
    // The rule takes exactly five numbers, BYTE1 to BYTE5, so each row must list five.
    const std::array<std::int32_t, 5> n = {numbers[0], numbers[1], numbers[2], numbers[3],
                                           numbers[4]};
    QCOMPARE(int(FrameRules::checksum(n)), checksum);
}

void FrameRulesTest::checksumMatchesTheBytesSent() {
    // Whatever numbers the fields hold, the checksum is the sum of the low bytes that go on
    // the line, modulo 256: the device's own check of the frame always agrees.
    const std::int32_t samples[] = {
        0,  1,  127,  128,   255,      256,        300,
        -1, -5, -129, 65535, 16777216, 2147483647, std::numeric_limits<std::int32_t>::min()};
    for (std::int32_t a : samples)
        for (std::int32_t b : samples)
            for (std::int32_t c : {0, -7, 1000}) {
                // Each pair of samples fills four places around c. With a = 300, b = -1 and c = -7
                // the low bytes are 44, 255, 249, 255, 44; their sum 847 leaves 79.
                const std::array<std::int32_t, 5> n = {a, b, c, b, a};
                unsigned sent = 0;
                for (std::int32_t x : n)
                    sent += FrameRules::lowByte(x);
                QCOMPARE(unsigned(FrameRules::checksum(n)), sent % 256);
            }
}

void FrameRulesTest::instructionBytes() {
    for (int code = 0; code < InstructionTable::Count; ++code) {
        // The write form sets the top bit. Adding 128 is the same thing as long as the codes stay
        // below 128.
        QCOMPARE(int(FrameRules::instructionByte(code, false)), code);
        QCOMPARE(int(FrameRules::instructionByte(code, true)), code + 128);
    }
    QCOMPARE(FrameRules::lowByte(300), 44);
    // -129 ends in the byte 7F, which is 127: the low byte is cut from the two's complement, not
    // from the absolute value.
    QCOMPARE(FrameRules::lowByte(-129), 127);
    QCOMPARE(FrameRules::lowByte(256), 0);
}

void FrameRulesTest::instructionTable() {
    QCOMPARE(InstructionTable::Count, 24);
    QCOMPARE(InstructionTable::text(0), std::string_view("INST_ACCEL_TIME 0"));
    QCOMPARE(InstructionTable::text(22), std::string_view("INST_MOVE_ABSOLUTE 22  "));
    QCOMPARE(InstructionTable::text(23), std::string_view("INST_MOVE_MICROSTEP 23"));
    // Every other row ends in its own code: the list and the codes cannot drift apart.
    for (int code = 0; code < InstructionTable::Count; ++code) {
        // This text ends in two blanks, so the piece after its last blank would be empty. Its
        // exact wording is compared above instead.
        if (code == 22)
            continue;
        const std::string_view text = InstructionTable::text(code);
        const std::string_view number = text.substr(text.rfind(' ') + 1);
        QCOMPARE(TextToNumber(number, -1), code);
        QVERIFY(text.substr(0, 5) == "INST_");
    }
    // 24 is the first index past the list; it must throw rather than read beyond the end.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, InstructionTable::text(24));
}

QTEST_APPLESS_MAIN(FrameRulesTest)
#include "tst_frame_rules.moc"
