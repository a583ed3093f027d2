/*
 * Checks how expect patterns are read and how they are matched, each against a table of rows. One
 * test writes a script line to a temporary file, reads it back through InputFile and Script, and
 * then parses the same words with BytePattern alone, so that both ways of reading must agree. The
 * other hands a parsed pattern to an Expectation, feeds it the received groups in order and
 * compares the state it ends in with the row's outcome. Texts are compared whole, so a changed
 * wording of a pattern or a miss fails here too.
 */
#include "BytePattern.h"
#include "Expectation.h"
#include "Failure.h"
#include "Script.h"

#include "InputFile.h"

#include <QTemporaryDir>
#include <QTest>

// What an expect asks for, in-process: "*" for any byte and "frame" for a frame whose checksum
// adds up, read from a script line and from words, and matched against answers as the line
// groups them.
class ExpectPatternsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds the rows of a test by the slot's name with _data added, so the two names must
    // change together.
    void scriptLines_data();
    void scriptLines();
    void matching_data();
    void matching();
};

namespace {

// The script's one expect step, read from a file as run reads it; its pattern's text and time.
QString readExpect(const QByteArray& text, int* ms) {
    QTemporaryDir dir;
    QFile file(dir.filePath("script"));
    // A short write counts as a failure too. The text returned equals no row's pattern, so the
    // test fails and shows it.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return "cannot write the script";
    // Closing flushes the buffered line; InputFile opens the file by its name and could otherwise
    // find it empty.
    file.close();
    QString error;
    const std::unique_ptr<InputFile> input = InputFile::open(file.fileName(), &error);
    if (!input)
        return error;
    try {
        const Script script = Script::read("script", *input);
        const ScriptStep step = script.step(0);
        std::size_t bytes = 0;
        // Looking ahead from step 0 must find this same expect, so both sizes have to agree.
        script.nextExpect(0, &bytes);
        if (bytes != step.expected.size())
            return "the next expect's size differs from its pattern's";
        *ms = step.milliseconds;
        return step.expected.text();
    } catch (const Failure& failure) {
        // On this way out *ms is left alone, so the caller's 0 stays; the error rows therefore
        // give 0 as their time.
        return "error: " + failure.message();
    }
}

QList<int> values(const QString& text) {
    QList<int> result;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts))
        result << word.toInt();
    return result;
}

} // namespace

void ExpectPatternsTest::scriptLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("pattern"); // its text, or "error: " and the message
    QTest::addColumn<int>("ms");
    // $0A is 10 and 0x01 is 1: the text shows decimal however the byte was written. Without
    // "within" the time is 1000.
    QTest::newRow("bytes") << QByteArray("expect 128 $0A 0x01 0 0 139") << "128 10 1 0 0 139"
                           << 1000;
    QTest::newRow("any bytes") << QByteArray("expect 128 * 1 0 0 * within 300") << "128 * 1 0 0 *"
                               << 300;
    QTest::newRow("only any") << QByteArray("expect *") << "*" << 1000;
    QTest::newRow("a frame") << QByteArray("expect frame") << "a frame with a good checksum"
                             << 1000;
    QTest::newRow("a frame within a time")
        << QByteArray("expect frame within 250") << "a frame with a good checksum" << 250;
    QTest::newRow("a frame of given bytes")
        << QByteArray("expect frame 128 10 * * * *")
        << "a frame 128 10 * * * * with a good checksum" << 1000;
    // Five "*" and twenty 7s make 25 bytes. The text shows the first 20, which are the five "*"
    // and fifteen 7s, and counts the other 5.
    QTest::newRow("many, any among them, cut in the text")
        << QByteArray("expect" + QByteArray(" *").repeated(5) + QByteArray(" 7").repeated(20))
        << "* * * * * 7 7 7 7 7 7 7 7 7 7 7 7 7 7 7 ... 5 more" << 1000;
    QTest::newRow("a frame of two bytes")
        << QByteArray("expect frame 128 10")
        << "error: script:1: expect frame takes six bytes (or *) or none, not 2" << 0;
    QTest::newRow("a word that is no byte")
        << QByteArray("expect 128 **")
        << "error: script:1: expect: '**' is no byte (0-255, decimal, $hex or 0xhex, or *)" << 0;
    QTest::newRow("nothing") << QByteArray("expect within 5")
                             << "error: script:1: expect needs at least one byte (or frame)" << 0;
}

void ExpectPatternsTest::scriptLines() {
    QFETCH(QByteArray, line);
    QFETCH(QString, pattern);
    QFETCH(int, ms);
    int read = 0;
    QCOMPARE(readExpect(line + '\n', &read), pattern);
    QCOMPARE(read, ms);
    // The words alone read the same, as a session's request gives them.
    if (pattern.startsWith("error: "))
        return;
    // "expect 128 * 1 0 0 * within 300" loses its first 7 characters and then all from " within"
    // on, which leaves "128 * 1 0 0 *".
    QByteArray words = line.mid(int(qstrlen("expect ")));
    if (const qsizetype within = words.indexOf(" within"); within >= 0)
        words.truncate(within);
    QCOMPARE(BytePattern::parse({words.constData(), std::size_t(words.size())}).text(), pattern);
}

void ExpectPatternsTest::matching_data() {
    QTest::addColumn<QByteArray>("words");
    QTest::addColumn<QStringList>("groups"); // received, in the line's groups
    QTest::addColumn<QString>("outcome");    // "met", "waiting", or the miss text
    QTest::newRow("any byte matches any")
        << QByteArray("128 * 1 0 0 *") << QStringList{"128 10 1 0 0 139"} << "met";
    QTest::newRow("any byte, another differs")
        << QByteArray("128 * 2") << QStringList{"128 10 1"}
        << "expected 128 * 2, came 128 10 1 (byte 3 differs)";
    QTest::newRow("a frame, split 3 and 3")
        << QByteArray("frame") << QStringList{"128 10 1", "0 0 139"} << "met";
    // Twelve bytes come in one group, but the first six complete the frame; the size check under
    // Met shows that no more than those are kept.
    QTest::newRow("a frame, the first of two merged")
        << QByteArray("frame") << QStringList{"128 10 1 0 0 139 128 0 0 0 0 128"} << "met";
    QTest::newRow("a frame, not all there yet")
        << QByteArray("frame") << QStringList{"128 10 1 0 0"} << "waiting";
    // 128 + 10 + 1 + 0 + 0 is 139, and the sixth byte is 140. The miss can be told only once the
    // second group brings that byte.
    QTest::newRow("a frame with a bad checksum")
        << QByteArray("frame") << QStringList{"128 10 1 0", "0 140"}
        << "expected a frame with a good checksum, came 128 10 1 0 0 140 (the checksum does not "
           "add up: the first five call for 139)";
    // The checksum is right here (0 + 10 + 1 + 0 + 0 = 11), so the start byte alone causes the
    // miss.
    QTest::newRow("a frame without the start byte")
        << QByteArray("frame") << QStringList{"0 10 1 0 0 11"}
        << "expected a frame with a good checksum, came 0 10 1 0 0 11 (no frame: byte 1 is not "
           "the start byte 128)";
    // This is a good frame by itself, as 128 + 11 + 1 = 140; it misses only because byte 2 should
    // be 10.
    QTest::newRow("a frame of given bytes, one differs")
        << QByteArray("frame 128 10 * * * *") << QStringList{"128 11 1 0 0 140"}
        << "expected a frame 128 10 * * * * with a good checksum, came 128 11 1 0 0 140 (byte 2 "
           "differs)";
    QTest::newRow("a frame of given bytes, met")
        << QByteArray("frame 128 10 * * * *") << QStringList{"128 10 7 0 0 145"} << "met";
}

void ExpectPatternsTest::matching() {
    QFETCH(QByteArray, words);
    QFETCH(QStringList, groups);
    QFETCH(QString, outcome);
    Expectation expectation;
    Expectation::State state =
        expectation.expect(BytePattern::parse({words.constData(), std::size_t(words.size())}));
    QCOMPARE(state, Expectation::State::Waiting);
    // Only the state after the last group is compared, so a row's last group has to be the one
    // that decides its outcome.
    for (const QString& group : groups) {
        std::vector<std::uint8_t> bytes;
        for (int value : values(group))
            bytes.push_back(std::uint8_t(value));
        state = expectation.received(bytes);
    }
    switch (state) {
    case Expectation::State::Met:
        QCOMPARE(QStringLiteral("met"), outcome);
        QCOMPARE(int(expectation.came().size()), int(expectation.expected().size()));
        break;
    case Expectation::State::Waiting:
        QCOMPARE(QStringLiteral("waiting"), outcome);
        break;
    case Expectation::State::Missed:
        QCOMPARE(expectation.missText(), outcome);
        break;
    case Expectation::State::Idle:
        QFAIL("no expect was open");
    }
}

QTEST_GUILESS_MAIN(ExpectPatternsTest)
#include "tst_expect_patterns.moc"
