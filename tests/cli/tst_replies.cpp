/*
 * Feeds replies texts held in memory to Replies::read and compares, as one string, what answer()
 * gives for a six-byte frame, or the Failure that read() throws. The _data slots lay out rows;
 * QtTest runs the slot of the same name once for each row, and QFETCH takes the row's columns by
 * name. A reply, a silence, a frame without a match and a delay all become text first, so one
 * comparison covers them.
 */
#include "Failure.h"
#include "Replies.h"

#include <QTest>

// How a played device answers, in-process: the replies file's rules, the first match winning,
// and the one message, with its line, of each mistake.
class RepliesTest : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void mistakes_data();
    void mistakes();
    void echoAnswersEveryFrameWithItself();
};

namespace {

// "1 2 3", "silence" for an empty reply, "none" when no line matches; " after MS" for a delay.
QString answerText(const Replies& replies, const QByteArray& frame) {
    // answer() gets a bare pointer and no length, so the array must hold as many bytes as a
    // pattern has places: six in the frames used here.
    const std::optional<Replies::Answer> answer =
        replies.answer(reinterpret_cast<const std::uint8_t*>(frame.constData()));
    if (!answer)
        return "none";
    QStringList words;
    // The byte is unsigned, so 0xFF prints as 255 and not as -1.
    for (const std::uint8_t byte : answer->bytes)
        words << QString::number(byte);
    // A line that matched with no bytes must stay apart from no match at all, which has returned
    // "none" above.
    if (words.isEmpty())
        words << "silence";
    if (answer->afterMs > 0)
        words << "after" << QString::number(answer->afterMs);
    return words.join(' ');
}

QByteArray frame(std::initializer_list<int> values) {
    QByteArray bytes;
    // 131 does not fit a signed char and is kept as its bit pattern; answerText reads it back
    // through an unsigned pointer as 131.
    for (const int value : values)
        bytes.append(char(value));
    return bytes;
}

// The order of the lines matters: 128 3 0 0 0 131 fits the first, the second and the catch-all,
// which would hide the others if it stood before them. The second line also carries leading
// blanks, a tab and a carriage return, which must not change its meaning.
const QByteArray Rules = "# the device\n"
                         "on 128 3 * * * * reply 1 2 3\n"
                         "  on * 3 0 0 0 * reply 9\t\r\n"
                         "\n"
                         "on $80 0x0A 0 0 0 $8A reply\n"
                         "on * * * * * * reply 255\n";

} // namespace

void RepliesTest::answers_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("answer");
    QTest::newRow("the first line that matches wins")
        << Rules << frame({128, 3, 0, 0, 0, 131}) << "1 2 3";
    // The first rule wants 128 in front and fails on 7; the second fixes only the 3 0 0 0 in the
    // middle.
    QTest::newRow("* matches any byte") << Rules << frame({7, 3, 0, 0, 0, 10}) << "9";
    // $80, 0x0A and $8A are 128, 10 and 138. If the empty reply did not count as a match, the
    // catch-all would answer 255.
    QTest::newRow("reply without bytes is silence, hex in the pattern")
        << Rules << frame({128, 10, 0, 0, 0, 138}) << "silence";
    QTest::newRow("the catch-all") << Rules << frame({0, 0, 0, 0, 0, 0}) << "255";
    QTest::newRow("no line matches")
        << QByteArray("on 1 2 3 4 5 6 reply 7\n") << frame({1, 2, 3, 4, 5, 7}) << "none";
    QTest::newRow("an empty file answers nothing")
        << QByteArray() << frame({1, 2, 3, 4, 5, 6}) << "none";
    // 65,536 bytes is the largest reply taken; the mistakes have the row with one more.
    QTest::newRow("a reply of the most bytes")
        << "on * * * * * * reply " + QByteArray("1 ").repeated(65536) << frame({0, 0, 0, 0, 0, 0})
        << QStringList(65536, "1").join(' ');
    QTest::newRow("a reply after a delay") << QByteArray("on * * * * * * reply 1 2 after 250\n")
                                           << frame({0, 0, 0, 0, 0, 0}) << "1 2 after 250";
    QTest::newRow("a silence after a delay: the device busy")
        << QByteArray("on * * * * * * reply after 100\n") << frame({0, 0, 0, 0, 0, 0})
        << "silence after 100";
    QTest::newRow("after 0 is no delay")
        << QByteArray("on * * * * * * reply 9 after 0\n") << frame({0, 0, 0, 0, 0, 0}) << "9";
}

void RepliesTest::answers() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, frame);
    QFETCH(QString, answer);
    // "r" stands for the file's name, which the messages of the mistakes begin with.
    QCOMPARE(answerText(Replies::read("r", text), frame), answer);
}

void RepliesTest::mistakes_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("not an on line")
        << QByteArray("# fine\nof 1 2 3 4 5 6 reply 7\n")
        << "r:2: a line is 'on B1 .. B6 reply C1 .. [after MS]', not 'of 1 2 3 4 5 6 reply 7'";
    QTest::newRow("five bytes") << QByteArray("on 1 2 3 4 5 reply 7\n")
                                << "r:1: 'on' takes six bytes (or *) before 'reply'";
    QTest::newRow("seven bytes") << QByteArray("on 1 2 3 4 5 6 7 reply 7\n")
                                 << "r:1: 'on' takes six bytes (or *) before 'reply'";
    QTest::newRow("no reply") << QByteArray("on 1 2 3 4 5 6\n")
                              << "r:1: 'on' takes six bytes (or *) before 'reply'";
    QTest::newRow("a pattern byte beyond 255")
        << QByteArray("on 1 2 3 4 5 256 reply\n")
        << "r:1: '256' is no byte (0-255, decimal, $hex or 0xhex, or *)";
    QTest::newRow("a * among the reply's bytes")
        << QByteArray("on 1 2 3 4 5 6 reply 1 *\n")
        << "r:1: '*' is no byte (0-255, decimal, $hex or 0xhex)";
    // The length is given because a plain C string would end at the NUL, after "on 1".
    QTest::newRow("a NUL shows as a number")
        << QByteArray("on 1\0 2 3 4 5 6 reply 7\n", 24)
        << "r:1: '1\\x00' is no byte (0-255, decimal, $hex or 0xhex, or *)";
    QTest::newRow("a reply of one byte too many")
        << "on * * * * * * reply " + QByteArray("1 ").repeated(65537)
        << "r:1: a reply takes at most 65,536 bytes";
    QTest::newRow("a delay that is no number")
        << QByteArray("on * * * * * * reply 1 after soon\n")
        << "r:1: 'after' takes milliseconds (0 or more), not 'soon'";
    QTest::newRow("a negative delay") << QByteArray("on * * * * * * reply 1 after -5\n")
                                      << "r:1: 'after' takes milliseconds (0 or more), not '-5'";
    QTest::newRow("a delay with a sign") << QByteArray("on * * * * * * reply 1 after +5\n")
                                         << "r:1: 'after' takes milliseconds (0 or more), not '+5'";
    QTest::newRow("no delay after after") << QByteArray("on * * * * * * reply 1 after\n")
                                          << "r:1: 'after' takes milliseconds (0 or more), not ''";
    QTest::newRow("bytes after the delay") << QByteArray("on * * * * * * reply 1 after 5 6\n")
                                           << "r:1: 'after MS' ends the line; '6' follows it";
    // The line has 3 + 1000 bytes; 80 are quoted, "of " and 77 times y, which leaves 923 to count.
    QTest::newRow("a long line is cut with a count")
        << "of " + QByteArray(1000, 'y')
        << "r:1: a line is 'on B1 .. B6 reply C1 .. [after MS]', not 'of " + QString(77, 'y') +
               " ... 923 more bytes'";
}

void RepliesTest::mistakes() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    try {
        Replies::read("r", text);
        // Reached only when read() returns, so a text wrongly taken as good cannot pass.
        QFAIL("read without a mistake");
    } catch (const Failure& failure) {
        QCOMPARE(failure.message(), message);
        QCOMPARE(failure.status(), ExitStatus::Usage);
    }
}

void RepliesTest::echoAnswersEveryFrameWithItself() {
    // The first frame's last byte is 6 while the other five add up to 15: echo gives it back
    // without regard to the sum.
    const Replies echo = Replies::echo();
    QCOMPARE(answerText(echo, frame({1, 2, 3, 4, 5, 6})), "1 2 3 4 5 6");
    QCOMPARE(answerText(echo, frame({255, 0, 0, 0, 0, 255})), "255 0 0 0 0 255");
}

QTEST_GUILESS_MAIN(RepliesTest)
#include "tst_replies.moc"
