/*
 * Checks the judging of single frames and the cutting of streams, with bytes written as decimal
 * text. bytesOf() makes bytes of such a text, a FrameReader makes pieces of them, and describe()
 * turns the pieces back into text, so one comparison covers their kind, order and content.
 * readInGroups() takes that path with a new reader for each call and finishes it at the end.
 * tellsAsSoonAsDecided() feeds one reader by hand instead, because it checks when a piece comes
 * out; the reader holds undecided bytes between calls, so the order of its steps matters.
 */
#include "FrameCheck.h"
#include "FrameReader.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

#include <vector>

// The one rule that judges a frame read off the line, and the reader that cuts a stream into
// frames: each stream is read whole, a byte at a time, in every split into two parts and in
// random groups, and must give the same pieces every time.
class FrameReaderTest : public QObject {
    Q_OBJECT
private slots:
    void check_data();
    void check();
    void contents();
    void pieces_data();
    void pieces();
    void tellsAsSoonAsDecided();
    void aLongStreamInRandomGroups();
};

namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = FrameReader::Piece::Kind;

// An empty text gives no bytes. The numbers must lie in 0 to 255, as the cast keeps only the low
// eight bits: 300 would become 44.
Bytes bytesOf(const QString& text) {
    Bytes bytes;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts))
        bytes.push_back(std::uint8_t(word.toUInt()));
    return bytes;
}

// "F 128 10 1 0 0 139": a frame; "B ...": a bad checksum; "L ...": loose bytes.
QString describe(const std::vector<FrameReader::Piece>& pieces) {
    QStringList out;
    for (const FrameReader::Piece& piece : pieces) {
        QString text = piece.kind == Kind::Frame         ? "F"
                       : piece.kind == Kind::BadChecksum ? "B"
                                                         : "L";
        for (std::uint8_t byte : piece.bytes)
            text += ' ' + QString::number(byte);
        out << text;
    }
    // No pieces give an empty text, which is how the tests see that nothing has been told yet.
    return out.join(" | ");
}

// The bytes fed in groups that end at `cuts`, then finished.
QString readInGroups(const Bytes& bytes, const std::vector<std::size_t>& cuts) {
    FrameReader reader;
    std::vector<FrameReader::Piece> pieces;
    std::size_t from = 0;
    // The cuts must not fall and must stay within the stream: cut - from is unsigned and would
    // wrap. A cut equal to `from` feeds a group of length zero, which the reader has to accept.
    for (std::size_t cut : cuts) {
        reader.feed(bytes.data() + from, cut - from, pieces);
        from = cut;
    }
    reader.feed(bytes.data() + from, bytes.size() - from, pieces);
    reader.finish(pieces);
    // Held bytes would be missing from the pieces. This text equals no expected value, so the
    // comparison fails and shows the reason.
    if (reader.held() != 0)
        return "bytes still held after the finish";
    return describe(pieces);
}

} // namespace

void FrameReaderTest::check_data() {
    QTest::addColumn<QString>("frame");
    // The verdict travels as an int, so the enum needs no registration as a column type.
    QTest::addColumn<int>("verdict");
    using V = FrameCheck::Verdict;
    QTest::newRow("the frame at start") << "128 0 0 0 0 128" << int(V::Good);
    QTest::newRow("a status answer") << "128 10 1 0 0 139" << int(V::Good);
    QTest::newRow("row 22 written, argument 1000") << "128 150 232 3 0 1" << int(V::Good);
    // 128 + 4 * 255 = 1148, and 1148 - 4 * 256 = 124.
    QTest::newRow("the sum wraps") << "128 255 255 255 255 124" << int(V::Good);
    QTest::newRow("checksum one off") << "128 10 1 0 0 140" << int(V::BadChecksum);
    QTest::newRow("a byte flipped") << "128 10 1 8 0 139" << int(V::BadChecksum);
    // 0 + 10 + 1 = 11 matches the last byte, so only the missing 128 can lead to this verdict.
    QTest::newRow("no start byte, though the sum adds up") << "0 10 1 0 0 11" << int(V::NoStart);
}

void FrameReaderTest::check() {
    QFETCH(QString, frame);
    QFETCH(int, verdict);
    const Bytes bytes = bytesOf(frame);
    // check() gets a pointer without a length, so a row must hold six numbers.
    QCOMPARE(int(FrameCheck::check(bytes.data())), verdict);
}

void FrameReaderTest::contents() {
    // 150 is 128 for the write flag plus code 22, and 232 + 3 * 256 = 1000. The first five bytes
    // add up to 513, which leaves 1, but the frame carries 2: the contents are read from a frame
    // with a bad checksum too, with both values side by side.
    const Bytes move = bytesOf("128 150 232 3 0 2");
    const FrameCheck::Contents c = FrameCheck::contentsOf(move.data());
    QCOMPARE(c.code, 22);
    QVERIFY(c.write);
    QCOMPARE(c.argument, 1000);
    QCOMPARE(int(c.checksum), 2);
    QCOMPARE(int(c.expected), 1);
    QCOMPARE(QString::fromStdString(FrameCheck::instructionName(c.code)), "INST_MOVE_ABSOLUTE");

    // No sign travels: the three argument bytes are a number 0..16777215.
    const Bytes all = bytesOf("128 10 255 255 255 135");
    QCOMPARE(FrameCheck::contentsOf(all.data()).argument, 16777215);
    QVERIFY(!FrameCheck::contentsOf(all.data()).write);
    QCOMPARE(QString::fromStdString(FrameCheck::instructionName(0)), "INST_ACCEL_TIME");
    // A code without a name of its own is shown by its number.
    QCOMPARE(QString::fromStdString(FrameCheck::instructionName(99)), "instruction 99");
}

void FrameReaderTest::pieces_data() {
    QTest::addColumn<QString>("stream");
    QTest::addColumn<QString>("pieces");
    QTest::newRow("nothing") << ""
                             << "";
    QTest::newRow("one good frame") << "128 10 1 0 0 139"
                                    << "F 128 10 1 0 0 139";
    QTest::newRow("a bad checksum") << "128 10 1 0 0 140"
                                    << "B 128 10 1 0 0 140";
    QTest::newRow("two answers merged") << "128 10 1 0 0 139 128 0 0 0 0 128"
                                        << "F 128 10 1 0 0 139 | F 128 0 0 0 0 128";
    // 128 + 22 + 128 = 278 leaves 22, so the six bytes are a good frame and the 128 in the middle
    // is its argument.
    QTest::newRow("a start byte inside a good frame is no start") << "128 22 128 0 0 22"
                                                                  << "F 128 22 128 0 0 22";
    QTest::newRow("a stray byte before a frame") << "7 128 10 1 0 0 139"
                                                 << "L 7 | F 128 10 1 0 0 139";
    QTest::newRow("stray bytes between frames, in one piece")
        << "128 0 0 0 0 128 1 2 3 128 0 0 0 0 128"
        << "F 128 0 0 0 0 128 | L 1 2 3 | F 128 0 0 0 0 128";
    QTest::newRow("only stray bytes") << "1 2 3"
                                      << "L 1 2 3";
    QTest::newRow("a frame cut short") << "128 10 1"
                                       << "L 128 10 1";
    QTest::newRow("a frame, then stray bytes and a frame cut short")
        << "128 10 1 0 0 139 5 6 128 10"
        << "F 128 10 1 0 0 139 | L 5 6 128 10";
    // The first six bytes add up wrongly and hold no second 128, so they are told as one bad
    // frame. The real checksum, 139, is left over as a loose byte.
    QTest::newRow("a doubled byte") << "128 10 10 1 0 0 139"
                                    << "B 128 10 10 1 0 0 | L 139";
    // The first six bytes end with the next frame's 128. Their checksum is wrong, and from that
    // inner 128 a good frame follows, so the five bytes before it become loose instead of spoiling
    // the good frame.
    QTest::newRow("a lost byte, then a good frame") << "128 10 1 0 139 128 10 1 0 0 139"
                                                    << "L 128 10 1 0 139 | F 128 10 1 0 0 139";
    QTest::newRow("a stray start byte before a frame") << "128 128 10 1 0 0 139"
                                                       << "L 128 | F 128 10 1 0 0 139";
    // From the inner 128 the six bytes are 128 0 0 0 128 10, whose sum 256 leaves 0, not 10. The
    // inner start is therefore dropped, and the first six bytes stay together as a bad frame.
    QTest::newRow("a bad checksum whose inner start byte opens no good frame")
        << "128 10 128 0 0 0 128 10 1 0 0 139"
        << "B 128 10 128 0 0 0 | F 128 10 1 0 0 139";
    // No more bytes come to test the inner 128, so the finish settles it as a bad checksum.
    QTest::newRow("a bad checksum with an inner start byte, at the end") << "128 10 128 0 0 0"
                                                                         << "B 128 10 128 0 0 0";
    QTest::newRow("a bad checksum, then a frame cut short") << "128 10 1 0 0 140 128 10"
                                                            << "B 128 10 1 0 0 140 | L 128 10";
}

void FrameReaderTest::pieces() {
    QFETCH(QString, stream);
    QFETCH(QString, pieces);
    const Bytes bytes = bytesOf(stream);
    QCOMPARE(readInGroups(bytes, {}), pieces);
    // A cut after every byte but the last makes groups of one byte, so each decision is taken with
    // the fewest bytes at hand.
    std::vector<std::size_t> each;
    for (std::size_t i = 1; i < bytes.size(); ++i)
        each.push_back(i);
    QCOMPARE(readInGroups(bytes, each), pieces);
    // The cuts 0 and bytes.size() are included: they add an empty group before or after the whole
    // stream.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut)
        QCOMPARE(readInGroups(bytes, {cut}), pieces);
}

void FrameReaderTest::tellsAsSoonAsDecided() {
    FrameReader reader;
    std::vector<FrameReader::Piece> pieces;
    // A good frame is told as its last byte comes, a bad one with no start byte inside too.
    const Bytes good = bytesOf("128 10 1 0 0 139 128 10 1 0 0 140");
    reader.feed(good.data(), good.size(), pieces);
    QCOMPARE(describe(pieces), "F 128 10 1 0 0 139 | B 128 10 1 0 0 140");
    QCOMPARE(reader.held(), std::size_t(0));
    // A bad checksum with a start byte inside waits for the bytes that tell a lost byte.
    pieces.clear();
    // The first six bytes have a wrong checksum, and the 128 at index 4 may open a frame that
    // reaches to index 9. With seven bytes there, nothing can be decided.
    const Bytes doubtful = bytesOf("128 10 1 0 128 0 0");
    reader.feed(doubtful.data(), doubtful.size(), pieces);
    QCOMPARE(describe(pieces), "");
    QCOMPARE(reader.held(), std::size_t(7));
    // These three complete 128 0 0 0 0 128 from index 4, a good frame, so the four bytes before it
    // turn out to be loose.
    const Bytes rest = bytesOf("0 0 128");
    reader.feed(rest.data(), rest.size(), pieces);
    QCOMPARE(describe(pieces), "L 128 10 1 0 | F 128 0 0 0 0 128");
    // Stray bytes are told with the next frame, or at the finish, or when asked.
    pieces.clear();
    const Bytes stray = bytesOf("9 9");
    reader.feed(stray.data(), stray.size(), pieces);
    QCOMPARE(describe(pieces), "");
    reader.finish(pieces);
    QCOMPARE(describe(pieces), "L 9 9");
    pieces.clear();
    const Bytes strayThenPart = bytesOf("9 128 10");
    reader.feed(strayThenPart.data(), strayThenPart.size(), pieces);
    // Only the stray 9 is given out; telling 128 10 as loose as well would tear the frame that has
    // begun.
    reader.tellLoose(pieces);
    QCOMPARE(describe(pieces), "L 9");
    QCOMPARE(reader.held(), std::size_t(2)); // the frame begun waits for its rest
}

// The fixed seed gives the same stream and cuts on every run, so a failure can be repeated.
void FrameReaderTest::aLongStreamInRandomGroups() {
    // Frames with any argument, a stray byte (never a start byte) now and then.
    QRandomGenerator random(31);
    Bytes stream;
    QStringList expected;
    for (int i = 0; i < 20000; ++i) {
        Bytes frame = {FrameCheck::StartByte,
                       std::uint8_t(random.bounded(256)),
                       std::uint8_t(random.bounded(256)),
                       std::uint8_t(random.bounded(256)),
                       std::uint8_t(random.bounded(256)),
                       0};
        // The last byte is a placeholder until here; with the right checksum each frame must be
        // told as good, whatever its argument bytes are.
        frame[5] = FrameCheck::checksumFor(frame.data());
        stream.insert(stream.end(), frame.begin(), frame.end());
        QString text = "F";
        for (std::uint8_t byte : frame)
            text += ' ' + QString::number(byte);
        expected << text;
        if (random.bounded(10) == 0) {
            // Values 0 to 127 leave out 128, which could open a frame. At most one stray follows a
            // frame, so two never join into one loose piece and each has its own entry in
            // `expected`.
            const std::uint8_t stray = std::uint8_t(random.bounded(128));
            stream.push_back(stray);
            expected << "L " + QString::number(stray);
        }
    }
    std::vector<std::size_t> cuts;
    // The first cut falls at 0 to 19 and the next ones 1 to 40 bytes further on, so they rise as
    // readInGroups() needs. A group may hold part of a frame or several frames.
    for (std::size_t at = std::size_t(random.bounded(20)); at < stream.size();
         at += 1 + std::size_t(random.bounded(40)))
        cuts.push_back(at);
    QCOMPARE(readInGroups(stream, cuts), expected.join(" | "));
}

QTEST_APPLESS_MAIN(FrameReaderTest)
#include "tst_frame_reader.moc"
