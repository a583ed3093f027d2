/*
 * Checks log lines in both directions: six field texts into a sent line, bytes into a received
 * line, and lines back into a LoggedLine::Record. The received line is made by
 * LoggedLine::received and by LogLine::writeReceived in two character widths, and measured by
 * receivedLength; all have to agree. A caller of writeReceived first provides receivedRoom
 * characters, then writes, then cuts the buffer at the returned end.
 */
#include "LogLine.h"
#include "LoggedLine.h"

#include <QTest>

#include <string>
#include <vector>

// The log's line formats: the sent line from the six field texts, the received line from bytes,
// and reading lines back.
class LogLineTest : public QObject {
    Q_OBJECT
private slots:
    void sentLineKeepsTheTextsAsTyped_data();
    void sentLineKeepsTheTextsAsTyped();
    void receivedLineSpellsEachByte_data();
    void receivedLineSpellsEachByte();
    void aFullGroupGivesOneLineOf8192Values();
    void lengthOfALineMatchesItsText();
    void linesReadBack_data();
    void linesReadBack();
};

namespace {
using Bytes = std::vector<std::uint8_t>;
}
// Makes the byte vector usable as a table column; without it addColumn<Bytes> and QFETCH would not
// know the type.
Q_DECLARE_METATYPE(Bytes)

void LogLineTest::sentLineKeepsTheTextsAsTyped_data() {
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("line");
    QTest::newRow("default frame")
        << QStringList{"128", "0", "0", "0", "0", "128"} << "MSG Sent: 128 0 0 0 0 128";
    QTest::newRow("texts, not values")
        << QStringList{"128", "0", "300", "0", "0", "172"} << "MSG Sent: 128 0 300 0 0 172";
    QTest::newRow("not a number") << QStringList{"128", "0", "abc", "0", "0", "128"}
                                  << "MSG Sent: 128 0 abc 0 0 128";
    QTest::newRow("negative and hexadecimal")
        << QStringList{"-1", "0x96", "$10", "0", "0", "7"} << "MSG Sent: -1 0x96 $10 0 0 7";
    QTest::newRow("an empty field gives two blanks")
        << QStringList{"128", "0", "", "0", "0", "128"} << "MSG Sent: 128 0  0 0 128";
    // Six blanks follow the colon: one belongs to the prefix and five separate the six empty
    // texts.
    QTest::newRow("all empty") << QStringList{"", "", "", "", "", ""} << "MSG Sent:      ";
    QTest::newRow("blanks and letters beyond ASCII kept")
        << QStringList{" 1 ", "Grüße", "€", "0", "0", "0"} << "MSG Sent:  1  Grüße € 0 0 0";
}

void LogLineTest::sentLineKeepsTheTextsAsTyped() {
    QFETCH(QStringList, fields);
    QFETCH(QString, line);
    std::array<std::string, 6> texts;
    std::array<std::string_view, 6> views;
    // The views point into texts, which therefore has to outlive the call. Each view is taken
    // after its string has been assigned, as assigning later could move the characters.
    for (std::size_t i = 0; i < 6; ++i) {
        texts[i] = fields[int(i)].toStdString();
        views[i] = texts[i];
    }
    QCOMPARE(QString::fromStdString(LogLine::sent(views)), line);
}

void LogLineTest::receivedLineSpellsEachByte_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<QString>("line");
    QTest::newRow("Count 0: the bare prefix") << Bytes{} << "MSG Recv: ";
    QTest::newRow("0 and 255, never signed or padded") << Bytes{0, 255} << "MSG Recv: 0 255 ";
    QTest::newRow("a frame") << Bytes{128, 0, 0, 0, 0, 128} << "MSG Recv: 128 0 0 0 0 128 ";
    QTest::newRow("one, two and three digits")
        << Bytes{7, 10, 99, 100, 9} << "MSG Recv: 7 10 99 100 9 ";
    QTest::newRow("line ends and blanks as values") << Bytes{13, 10, 32} << "MSG Recv: 13 10 32 ";
}

void LogLineTest::receivedLineSpellsEachByte() {
    QFETCH(Bytes, bytes);
    QFETCH(QString, line);
    const std::string built = LoggedLine::received(bytes.data(), bytes.size());
    QCOMPARE(QString::fromStdString(built), line);
    // The length is computed without building the line, so it has to follow the same digit and
    // blank rules as the writer.
    QCOMPARE(LogLine::receivedLength(bytes.data(), bytes.size()), built.size());
    // The writers into 8-bit and 16-bit characters give the same line.
    std::string narrow(LogLine::receivedRoom(bytes.size()), '\0');
    // The buffer starts at its greatest needed size and the writer returns the position after its
    // last character. The difference is the true length, and resizing to it drops the unused rest.
    narrow.resize(std::size_t(LogLine::writeReceived(narrow.data(), bytes.data(), bytes.size()) -
                              narrow.data()));
    QCOMPARE(narrow, built);
    std::u16string wide(LogLine::receivedRoom(bytes.size()), u'\0');
    wide.resize(
        std::size_t(LogLine::writeReceived(wide.data(), bytes.data(), bytes.size()) - wide.data()));
    QCOMPARE(QString::fromStdU16String(wide), line);
}

void LogLineTest::aFullGroupGivesOneLineOf8192Values() {
    // 7 and 256 have no common factor, so i * 7 modulo 256 runs through all 256 byte values, 32
    // times each in 8192 places.
    Bytes bytes(8192);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 7);
    const std::string line = LoggedLine::received(bytes.data(), bytes.size());
    QVERIFY(line.size() <= LogLine::receivedRoom(bytes.size()));
    // The prefix "MSG Recv: " is 10 characters long. The blank after the last value would give an
    // empty part at the end, which SkipEmptyParts drops, so that blank is checked separately
    // below.
    const QStringList values = QString::fromStdString(line).mid(10).split(u' ', Qt::SkipEmptyParts);
    QCOMPARE(values.size(), 8192);
    QCOMPARE(line.back(), ' ');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        QCOMPARE(values[int(i)], QString::number(bytes[i]));
    const LoggedLine::Record back = LoggedLine::parse(line);
    QCOMPARE(back.kind, LoggedLine::Record::Kind::Received);
    QVERIFY(back.bytes == bytes);
}

void LogLineTest::lengthOfALineMatchesItsText() {
    // The length is counted apart from the text (the log measures before it spells): every
    // group size up to a few hundred and a full group, with the widest bytes (three digits
    // each), the narrowest and the borders between one, two and three digits.
    const std::vector<std::uint8_t> kinds[] = {{255}, {0}, {9, 10, 99, 100}, {200, 5, 42}};
    for (const auto& pattern : kinds) {
        for (std::size_t size = 0; size <= 8192; size = size < 400 ? size + 1 : 8192 + 1) {
            // The pattern repeats until the size is filled: {9, 10, 99, 100} at size 6 gives 9,
            // 10, 99, 100, 9, 10.
            Bytes bytes(size);
            for (std::size_t i = 0; i < size; ++i)
                bytes[i] = pattern[i % pattern.size()];
            QCOMPARE(LogLine::receivedLength(bytes.data(), size),
                     LoggedLine::received(bytes.data(), size).size());
        }
    }
}

void LogLineTest::linesReadBack_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<Bytes>("bytes");
    using K = LoggedLine::Record::Kind;
    QTest::newRow("sent") << "MSG Sent: 128 0 0 0 0 128" << int(K::Sent)
                          << QStringList{"128", "0", "0", "0", "0", "128"} << Bytes{};
    QTest::newRow("sent with an empty field")
        << "MSG Sent: 128 0  0 0 128" << int(K::Sent)
        << QStringList{"128", "0", "", "0", "0", "128"} << Bytes{};
    // Seven parts cannot be assigned to six fields without guessing, so the record keeps its kind
    // and text and leaves the fields empty.
    QTest::newRow("sent, a field with a blank: text only")
        << "MSG Sent: 1 2 3 4 5 6 7" << int(K::Sent) << QStringList{} << Bytes{};
    QTest::newRow("received") << "MSG Recv: 0 255 17 " << int(K::Received) << QStringList{}
                              << Bytes{0, 255, 17};
    QTest::newRow("received, none") << "MSG Recv: " << int(K::Received) << QStringList{} << Bytes{};
    QTest::newRow("not a byte: 256")
        << "MSG Recv: 256 " << int(K::Other) << QStringList{} << Bytes{};
    // The log writes 7 without leading zeros, so 007 cannot be one of its lines. Such a line
    // becomes Other and yields no bytes, not even those that could be read.
    QTest::newRow("not the log's spelling: 007")
        << "MSG Recv: 007 " << int(K::Other) << QStringList{} << Bytes{};
    // Each value has to end in a blank, so a line cut off after "2" is refused instead of being
    // read as complete.
    QTest::newRow("no final blank") << "MSG Recv: 1 2" << int(K::Other) << QStringList{} << Bytes{};
    QTest::newRow("something else") << "hello" << int(K::Other) << QStringList{} << Bytes{};
}

void LogLineTest::linesReadBack() {
    QFETCH(QString, line);
    QFETCH(int, kind);
    QFETCH(QStringList, fields);
    QFETCH(Bytes, bytes);
    const LoggedLine::Record r = LoggedLine::parse(line.toStdString());
    QCOMPARE(int(r.kind), kind);
    // The text is kept whole for every kind, so a line that was not understood can still be
    // displayed.
    QCOMPARE(QString::fromStdString(r.text), line);
    QStringList got;
    for (const std::string& f : r.fields)
        got << QString::fromStdString(f);
    QCOMPARE(got, fields);
    QVERIFY(r.bytes == bytes);
}

// Starts the tests without an application object, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(LogLineTest)
#include "tst_log_line.moc"
