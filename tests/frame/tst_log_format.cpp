/*
 * Builds log records from fixed values, writes them in the Shown, Timed and Json formats and
 * compares the results byte for byte with literal texts. A table row holds a Case of plain values;
 * the test turns it into a LogRecord through the factory for its kind, stamps it with Moment and
 * passes it to LogFormat::text. The expected JSON lists its members in alphabetical order, the
 * order QJsonObject keeps, so a new member belongs at its sorted place. The remaining tests hold
 * escaped strings and spelled times against Qt's output and read the times back.
 */
#include "LogFormat.h"
#include "LogTime.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <string>
#include <vector>

// The log's formats, one table for all of them (as shown, with times, JSON lines), and the
// times they write, checked against Qt's own date and JSON writers as references.
class LogFormatTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in the order declared here. A slot ending in _data is no test
    // itself: it fills the table for the slot of the same name, which then runs once per row.
    void eachRecordInEachFormat_data();
    void eachRecordInEachFormat();
    void bytesInHex_data();
    void bytesInHex();
    void jsonStringsAsQtWritesThem_data();
    void jsonStringsAsQtWritesThem();
    void invalidUtf8StillGivesJson();
    void timesAsQtWritesThem();
    void timesReadBack_data();
    void timesReadBack();
};

namespace {

using Format = LogFormat::Format;
// Fixed, so that the expected texts can spell the time out. Changing it means changing the literal
// times in all three tables that use it.
constexpr std::int64_t Moment = 1797932467412; // 2026-12-22T09:41:07.412Z

// What a row describes; the record refers into it.
struct Case {
    LogRecord::Kind kind = LogRecord::Kind::Text;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> fields; // six texts, or none
    // The key names a note's JSON member and the label opens its plain text: "pty" and "far end"
    // give {"pty":...} and "far end: ...". The text is the body of a note or line, and the reason
    // of a port event.
    std::string key, label, text;
    FrameReader::Piece::Kind piece = FrameReader::Piece::Kind::Loose; // Frame
    LogRecord::PortEvent event = LogRecord::PortEvent::Opened;        // Port
    std::string port, device;
    // Empty means that no rate is mentioned. 0 is a value of its own, written as "the device's
    // rate", so the two must stay apart.
    std::optional<std::int32_t> rate;
};

// A Sent case fills either bytes or fields: once there are field texts, the test builds the record
// from them and leaves bytes unread.
Case plainCase(LogRecord::Kind kind, std::vector<std::uint8_t> bytes,
               std::vector<std::string> fields, std::string key, std::string label,
               std::string text) {
    Case c;
    c.kind = kind;
    c.bytes = std::move(bytes);
    c.fields = std::move(fields);
    c.key = std::move(key);
    c.label = std::move(label);
    c.text = std::move(text);
    return c;
}

// The piece's kind is given by hand, not found by a FrameReader, so the checksum byte in a row has
// to be chosen to fit the kind.
Case frameCase(FrameReader::Piece::Kind piece, std::vector<std::uint8_t> bytes) {
    Case c;
    c.kind = LogRecord::Kind::Frame;
    c.piece = piece;
    c.bytes = std::move(bytes);
    return c;
}

// The reason goes into text, the member that notes and lines use for their body. Rows for opened,
// changed and closed ports leave it empty.
Case portCase(LogRecord::PortEvent event, std::string port, std::string device,
              std::optional<std::int32_t> rate, std::string why = {}) {
    Case c;
    c.kind = LogRecord::Kind::Port;
    c.event = event;
    c.port = std::move(port);
    c.device = std::move(device);
    c.rate = rate;
    c.text = std::move(why);
    return c;
}

} // namespace

// addColumn and QFETCH look a column's type up in Qt's meta-type system, which needs this
// declaration at global scope. Case has to stay default-constructible and copyable for it.
Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(LogFormat::Format)

void LogFormatTest::eachRecordInEachFormat_data() {
    QTest::addColumn<Case>("record");
    QTest::addColumn<Format>("format");
    QTest::addColumn<QByteArray>("expected");
    using K = LogRecord::Kind;
    // 300 does not fit a byte and wraps to 300 - 256 = 44. With that value the first five add up
    // to 128 + 44 = 172, the checksum in the last text.
    const Case frame = plainCase(K::Sent, {}, {"128", "0", "300", "0", "0", "172"}, {}, {}, {});
    // Texts that strain the conversion to bytes: abc, the empty text, the quoted q and Grüße give
    // 0, -1 wraps to 255, and 0x10 is read as hexadecimal, 16.
    const Case odd =
        plainCase(K::Sent, {}, {"abc", "-1", "", "0x10", "\"q\"", "Grüße"}, {}, {}, {});
    // Bytes without field texts, so the record comes from LogRecord::sent and its JSON has no
    // "fields" member.
    const Case reply = plainCase(K::Sent, {128, 10, 1, 0, 0, 139}, {}, {}, {}, {});
    // Holds both ends of the byte range; a byte taken as signed would turn 255 into -1.
    const Case group = plainCase(K::Received, {0, 255, 16}, {}, {}, {}, {});
    const Case none = plainCase(K::Received, {}, {}, {}, {}, {});
    const Case note = plainCase(K::Note, {}, {}, "pty", "far end", "/dev/pts/7");
    // "warning" sorts after "time" and "pty" before it, so these two notes show that the member's
    // place follows from the key.
    const Case late = plainCase(K::Note, {}, {}, "warning", "warning", "slow");
    // The quotes and the tab pass unchanged into the plain formats and become \" and \t in JSON.
    const Case text = plainCase(K::Text, {}, {}, {}, {}, "a \"row\"\t1");
    const QByteArray at = "2026-12-22T09:41:07.412Z ";
    const QByteArray time = "\"time\":\"2026-12-22T09:41:07.412Z\"";

    // The column's type is QByteArray, and Qt Test stores a bare literal streamed into a row as a
    // QString. Hence the explicit QByteArray around literals; where at or time is joined in, the
    // sum already has the right type.
    QTest::newRow("frame, shown") << frame << Format::Shown
                                  << QByteArray("MSG Sent: 128 0 300 0 0 172");
    QTest::newRow("frame, timed") << frame << Format::Timed << at + "MSG Sent: 128 0 300 0 0 172";
    QTest::newRow("frame, JSON: bytes by the text-to-number rule")
        << frame << Format::Json
        << "{\"bytes\":[128,0,44,0,0,172],\"direction\":\"sent\",\"fields\":[\"128\",\"0\",\"300\","
           "\"0\",\"0\",\"172\"]," +
               time + "}";
    // The empty third text keeps its separators, so two blanks stand between -1 and 0x10. Dropping
    // one would lose the field's position.
    QTest::newRow("odd texts, shown as typed")
        << odd << Format::Shown << QByteArray("MSG Sent: abc -1  0x10 \"q\" Grüße");
    QTest::newRow("odd texts, JSON")
        << odd << Format::Json
        << "{\"bytes\":[0,255,0,16,0,0],\"direction\":\"sent\",\"fields\":[\"abc\",\"-1\",\"\","
           "\"0x10\",\"\\\"q\\\"\",\"Grüße\"]," +
               time + "}";
    QTest::newRow("device reply, shown: values, no blank after the last")
        << reply << Format::Shown << QByteArray("MSG Sent: 128 10 1 0 0 139");
    QTest::newRow("device reply, timed")
        << reply << Format::Timed << at + "MSG Sent: 128 10 1 0 0 139";
    QTest::newRow("device reply, JSON: no fields")
        << reply << Format::Json
        << "{\"bytes\":[128,10,1,0,0,139],\"direction\":\"sent\"," + time + "}";
    // A received line ends each value with a blank, a sent line only separates them: three values
    // give three blanks here, six sent values give five. Trimming the text would break the match.
    QTest::newRow("group, shown: a blank after each value")
        << group << Format::Shown << QByteArray("MSG Recv: 0 255 16 ");
    QTest::newRow("group, timed") << group << Format::Timed << at + "MSG Recv: 0 255 16 ";
    QTest::newRow("group, JSON") << group << Format::Json
                                 << "{\"bytes\":[0,255,16],\"direction\":\"received\"," + time +
                                        "}";
    // Without bytes the line is the prefix alone, its own blank included, and the JSON keeps an
    // empty array instead of leaving the member out.
    QTest::newRow("Count 0, shown") << none << Format::Shown << QByteArray("MSG Recv: ");
    QTest::newRow("Count 0, JSON")
        << none << Format::Json << "{\"bytes\":[],\"direction\":\"received\"," + time + "}";
    QTest::newRow("note, shown") << note << Format::Shown << QByteArray("far end: /dev/pts/7");
    QTest::newRow("note, timed") << note << Format::Timed << at + "far end: /dev/pts/7";
    QTest::newRow("note, JSON: its key first")
        << note << Format::Json << "{\"pty\":\"/dev/pts/7\"," + time + "}";
    QTest::newRow("note, JSON: a key after \"time\" after it")
        << late << Format::Json << "{" + time + ",\"warning\":\"slow\"}";
    QTest::newRow("text, shown") << text << Format::Shown << QByteArray("a \"row\"\t1");
    QTest::newRow("text, timed") << text << Format::Timed << at + "a \"row\"\t1";
    QTest::newRow("text, JSON") << text << Format::Json
                                << "{\"line\":\"a \\\"row\\\"\\t1\"," + time + "}";

    using P = FrameReader::Piece::Kind;
    // The last byte is the sum of the five before it, modulo 256: 128 + 10 + 1 + 0 + 0 = 139.
    // Bytes three to five are the argument, lowest byte first.
    const Case good = frameCase(P::Frame, {128, 10, 1, 0, 0, 139});
    // 150 is the write flag, 128, plus code 22. The argument is 232 + 3 * 256 = 1000, and the sum
    // 128 + 150 + 232 + 3 = 513 leaves 1 modulo 256.
    const Case written = frameCase(P::Frame, {128, 150, 232, 3, 0, 1});
    // The checksum holds, 128 + 99 = 227, but code 99 has no name, so the text falls back to the
    // number and still opens with "frame:".
    const Case unknown = frameCase(P::Frame, {128, 99, 0, 0, 0, 227});
    // One more than the right sum of 139. Instruction and argument are decoded all the same, and
    // the text adds the value the first five bytes call for.
    const Case bad = frameCase(P::BadChecksum, {128, 10, 1, 0, 0, 140});
    // Two bytes make no frame, so nothing is decoded: the JSON has no code, argument or write
    // member, and "frame" is "none".
    const Case loose = frameCase(P::Loose, {7, 9});
    QTest::newRow("frame read, shown")
        << good << Format::Shown
        << QByteArray("frame: 128 10 1 0 0 139 (INST_TAV_STATUS, argument 1)");
    QTest::newRow("frame read, timed")
        << good << Format::Timed << at + "frame: 128 10 1 0 0 139 (INST_TAV_STATUS, argument 1)";
    QTest::newRow("frame read, JSON")
        << good << Format::Json
        << "{\"argument\":1,\"bytes\":[128,10,1,0,0,139],\"code\":10,\"direction\":\"received\","
           "\"frame\":\"good\",\"instruction\":\"INST_TAV_STATUS\"," +
               time + ",\"write\":false}";
    QTest::newRow("frame read with the write flag, shown")
        << written << Format::Shown
        << QByteArray("frame: 128 150 232 3 0 1 (INST_MOVE_ABSOLUTE, write, argument 1000)");
    QTest::newRow("frame read with the write flag, JSON")
        << written << Format::Json
        << "{\"argument\":1000,\"bytes\":[128,150,232,3,0,1],\"code\":22,\"direction\":"
           "\"received\",\"frame\":\"good\",\"instruction\":\"INST_MOVE_ABSOLUTE\"," +
               time + ",\"write\":true}";
    QTest::newRow("frame of no listed instruction, shown")
        << unknown << Format::Shown
        << QByteArray("frame: 128 99 0 0 0 227 (instruction 99, argument 0)");
    QTest::newRow("bad checksum, shown")
        << bad << Format::Shown
        << QByteArray("bad checksum: 128 10 1 0 0 140 (INST_TAV_STATUS, argument 1; the first "
                      "five call for 139)");
    QTest::newRow("bad checksum, JSON")
        << bad << Format::Json
        << "{\"argument\":1,\"bytes\":[128,10,1,0,0,140],\"code\":10,\"direction\":\"received\","
           "\"frame\":\"bad checksum\",\"instruction\":\"INST_TAV_STATUS\"," +
               time + ",\"write\":false}";
    QTest::newRow("no whole frame, shown")
        << loose << Format::Shown << QByteArray("no whole frame: 7 9");
    QTest::newRow("no whole frame, JSON")
        << loose << Format::Json
        << "{\"bytes\":[7,9],\"direction\":\"received\",\"frame\":\"none\"," + time + "}";

    using E = LogRecord::PortEvent;
    const Case opened = portCase(E::Opened, "COM16", "/dev/ttyUSB5", 9600);
    // Port and device are the same path, so it is written once, without the brackets that hold a
    // differing device. Rate 0 stands for the device's own rate.
    const Case kept = portCase(E::Opened, "/dev/pts/7", "/dev/pts/7", 0);
    const Case changed = portCase(E::RateChanged, "COM16", "/dev/ttyUSB5", 115200);
    // With no rate, the reason follows straight after the device. The quotes in it make the JSON
    // row cover escaping in a reason too.
    const Case refused =
        portCase(E::Refused, "COM16", "/dev/ttyUSB5", std::nullopt, "Com port already open! \"x\"");
    // Here the refusal carries a rate, so "7 bit/s" comes between the device and the reason.
    const Case rateRefused = portCase(E::Refused, "COM16", "/dev/ttyUSB5", 7, "no such rate");
    const Case lost =
        portCase(E::Lost, "COM16", "/dev/ttyUSB5", std::nullopt, "COM16 was disconnected");
    // An empty device leaves no trace: no brackets in the text and no "device" member in the JSON.
    const Case closed = portCase(E::Closed, "rfc2217://127.0.0.1:3016", "", std::nullopt);
    QTest::newRow("port opened, timed")
        << opened << Format::Timed << at + "port opened: COM16 (/dev/ttyUSB5), 9600 bit/s";
    QTest::newRow("port opened, JSON")
        << opened << Format::Json
        << "{\"device\":\"/dev/ttyUSB5\",\"event\":\"opened\",\"port\":\"COM16\",\"rate\":9600," +
               time + "}";
    QTest::newRow("port opened at the device's rate, by its path, timed")
        << kept << Format::Timed << at + "port opened: /dev/pts/7, the device's rate";
    QTest::newRow("rate changed, timed")
        << changed << Format::Timed << at + "port rate changed: COM16 (/dev/ttyUSB5), 115200 bit/s";
    QTest::newRow("rate changed, JSON")
        << changed << Format::Json
        << "{\"device\":\"/dev/ttyUSB5\",\"event\":\"rate changed\",\"port\":\"COM16\","
           "\"rate\":115200," +
               time + "}";
    QTest::newRow("open refused, timed")
        << refused << Format::Timed
        << at + "port refused: COM16 (/dev/ttyUSB5): Com port already open! \"x\"";
    QTest::newRow("open refused, JSON")
        << refused << Format::Json
        << "{\"device\":\"/dev/ttyUSB5\",\"event\":\"refused\",\"port\":\"COM16\",\"reason\":"
           "\"Com port already open! \\\"x\\\"\"," +
               time + "}";
    QTest::newRow("rate refused, timed")
        << rateRefused << Format::Timed
        << at + "port refused: COM16 (/dev/ttyUSB5), 7 bit/s: no such rate";
    QTest::newRow("port lost, JSON")
        << lost << Format::Json
        << "{\"device\":\"/dev/ttyUSB5\",\"event\":\"lost\",\"port\":\"COM16\",\"reason\":"
           "\"COM16 was disconnected\"," +
               time + "}";
    QTest::newRow("port closed, timed")
        << closed << Format::Timed << at + "port closed: rfc2217://127.0.0.1:3016";
    QTest::newRow("port closed, JSON: no device")
        << closed << Format::Json
        << "{\"event\":\"closed\",\"port\":\"rfc2217://127.0.0.1:3016\"," + time + "}";
}

void LogFormatTest::eachRecordInEachFormat() {
    QFETCH(Case, record);
    QFETCH(Format, format);
    QFETCH(QByteArray, expected);
    // Views into the row's strings, which stay empty when the row has no field texts. There are
    // six places, so a row may not hold more than six.
    std::array<std::string_view, 6> fields;
    for (std::size_t i = 0; i < record.fields.size(); ++i)
        fields[i] = record.fields[i];
    // Declared outside the switch because a record may refer to them: they have to live until
    // LogFormat::text has run.
    CommandFrame frame;
    FrameReader::Piece piece;
    LogRecord r;
    switch (record.kind) {
    case LogRecord::Kind::Sent:
        // Both ways of sending have the kind Sent, so the field texts decide. With them the bytes
        // are worked out from the texts, without them the row's bytes are taken as they are.
        r = record.fields.empty()
                ? LogRecord::sent(Moment, record.bytes.data(), record.bytes.size())
                : LogRecord::sentFrame(Moment, fields, frame);
        break;
    case LogRecord::Kind::Received:
        r = LogRecord::received(Moment, record.bytes.data(), record.bytes.size());
        break;
    case LogRecord::Kind::Note:
        r = LogRecord::note(Moment, record.key, record.label, record.text);
        break;
    case LogRecord::Kind::Text:
        r = LogRecord::line(Moment, record.text);
        break;
    case LogRecord::Kind::Frame:
        piece = {record.piece, record.bytes};
        r = LogRecord::frame(Moment, piece);
        break;
    case LogRecord::Kind::Port:
        r = LogRecord::portEvent(Moment, record.event, record.port, record.device, record.rate,
                                 record.text);
        break;
    }
    // A port event is no line of the log as shown; every other record is one in each format.
    QCOMPARE(LogFormat::carries(format, r),
             format != Format::Shown || record.kind != LogRecord::Kind::Port);
    const std::string written = LogFormat::text(format, r);
    // The explicit size makes a stray NUL in the output count as a difference instead of ending
    // the text early.
    QCOMPARE(QByteArray(written.data(), qsizetype(written.size())), expected);
    // QCOMPARE leaves the function on a mismatch, so here expected equals what was written, and
    // parsing it shows that both are valid JSON. This also catches a slip in a hand-typed row.
    if (format == Format::Json) {
        QJsonParseError error{};
        QJsonDocument::fromJson(expected, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
    }
}

// In the plain formats each byte becomes two uppercase digits, so 300 goes out as 44 and reads 2C.
// JSON has no hexadecimal numbers, so its array stays decimal.
void LogFormatTest::bytesInHex_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<Format>("format");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray at = "2026-12-22T09:41:07.412Z ";
    QTest::newRow("frame from texts: the bytes that went, not the texts")
        << 0 << Format::Shown << QByteArray("MSG Sent: 80 00 2C 00 00 AC");
    QTest::newRow("group: a blank after each")
        << 1 << Format::Shown << QByteArray("MSG Recv: 00 FF 10 ");
    QTest::newRow("group, timed") << 1 << Format::Timed << at + "MSG Recv: 00 FF 10 ";
    QTest::newRow("group, JSON keeps numbers")
        << 1 << Format::Json
        << QByteArray("{\"bytes\":[0,255,16],\"direction\":\"received\",\"time\":\"2026-12-22T09:"
                      "41:07.412Z\"}");
    // The checksum called for changes base along with the bytes, 140 to 8C and 139 to 8B, while
    // the argument does not.
    QTest::newRow("bad checksum: the argument stays a number")
        << 2 << Format::Shown
        << QByteArray(
               "bad checksum: 80 0A 01 00 00 8C (INST_TAV_STATUS, argument 1; the first five "
               "call for 8B)");
    QTest::newRow("a note has no bytes") << 3 << Format::Shown << QByteArray("far end: /dev/pts/7");
}

void LogFormatTest::bytesInHex() {
    QFETCH(int, which);
    QFETCH(Format, format);
    QFETCH(QByteArray, expected);
    const std::array<std::string_view, 6> texts = {"128", "0", "300", "0", "0", "172"};
    const std::uint8_t group[] = {0, 255, 16};
    const FrameReader::Piece bad{FrameReader::Piece::Kind::BadChecksum, {128, 10, 1, 0, 0, 140}};
    CommandFrame frame;
    // The column "which" indexes this array, so its order is tied to the rows: 0 the sent frame, 1
    // the received group, 2 the bad checksum, 3 the note.
    const LogRecord records[] = {
        LogRecord::sentFrame(Moment, texts, frame), LogRecord::received(Moment, group, 3),
        LogRecord::frame(Moment, bad), LogRecord::note(Moment, "pty", "far end", "/dev/pts/7")};
    const std::string written = LogFormat::text(format, records[which], LogFormat::Bytes::Hex);
    QCOMPARE(QByteArray::fromStdString(written), expected);
}

void LogFormatTest::jsonStringsAsQtWritesThem_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "128";
    QTest::newRow("empty") << "";
    QTest::newRow("quote and backslash") << "a\"b\\c";
    QTest::newRow("the named controls") << "\b\f\n\r\t";
    // JSON demands an escape below 0x20, so 0x01, 0x1f and the appended NUL need one and 0x7f does
    // not. The NUL is added as a QChar to make it part of the string.
    QTest::newRow("other controls") << QString::fromUtf8("\x01\x1f\x7f", 3) + QChar(0);
    QTest::newRow("slash kept") << "1/2";
    QTest::newRow("beyond ASCII") << "Grüße € 𝄞";
}

void LogFormatTest::jsonStringsAsQtWritesThem() {
    QFETCH(QString, text);
    const QByteArray utf8 = text.toUtf8();
    std::string ours;
    // Passed with its size, because the text holding a NUL would otherwise be cut there.
    LogFormat::appendJsonString(ours, std::string_view(utf8.constData(), std::size_t(utf8.size())));
    // Qt writes the string as an array's only element: [ ... ].
    const QByteArray theirs = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Cuts the two brackets off: ["128"] has 7 bytes, and the 5 from index 1 are the quoted
    // string.
    QCOMPARE(QByteArray::fromStdString(ours), theirs.mid(1, theirs.size() - 2));
}

// The input is split into several literals because a hexadecimal escape takes in every hexadecimal
// digit after it: "\x80b" in one piece would be a single, too large escape.
void LogFormatTest::invalidUtf8StillGivesJson() {
    // A lone continuation byte, a cut sequence, an overlong form, a surrogate's encoding.
    const std::string text = "a\x80"
                             "b\xe2\x82"
                             "c\xc0\xaf"
                             "d\xed\xa0\x80"
                             "e";
    // Set in an array, since a QJsonDocument holds an array or an object. Qt's parser rejects
    // malformed UTF-8, so copying the bad bytes through would end in a parse error.
    std::string json = "[";
    LogFormat::appendJsonString(json, text);
    json += ']';
    QJsonParseError error{};
    const QJsonDocument read = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QString back = read.array().at(0).toString();
    // One replacement character for each bad byte, not for each bad sequence: 1 + 2 + 2 + 3 = 8.
    QCOMPARE(back.count(QChar(0xfffd)), 8);
    // The letters around the bad bytes all survive, so no broken sequence swallows its neighbour.
    // remove() changes its string, hence the copy.
    QCOMPARE(QString(back).remove(QChar(0xfffd)), "abcde");
}

void LogFormatTest::timesAsQtWritesThem() {
    // Qt's spelling of a UTC time with milliseconds is the reference, over four centuries.
    QRandomGenerator random(20261222);
    // Negative, so times before 1970 are covered, where a division that rounds towards zero would
    // go wrong: -1 ms belongs to 23:59:59.999 of the day before the epoch.
    const std::int64_t from = -2208988800000;    // 1900-01-01
    const std::int64_t to = 7258118400000 + 999; // 2200-01-01
    for (int i = 0; i < 20000; ++i) {
        // bounded() excludes its limit, so ms stays below to. The span is about 9.5 * 10^12 and
        // needs the 64-bit overload. The fixed seed gives the same 20000 times on each run.
        const std::int64_t ms = from + std::int64_t(random.bounded(quint64(to - from)));
        const QString expected =
            QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
        const std::string ours = LogTime::iso(ms);
        QCOMPARE(QString::fromStdString(ours), expected);
        QCOMPARE(LogTime::parseIso(ours).value_or(-1), ms);
    }
    // Every millisecond of a few seconds in a row, as a saved log writes them.
    for (std::int64_t ms = Moment - 2500; ms < Moment + 2500; ++ms)
        QCOMPARE(QString::fromStdString(LogTime::iso(ms)),
                 QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs));
    // The two clocks are read one after the other, so they may differ a little; a second of
    // tolerance still exposes a wrong unit or time zone.
    const std::int64_t now = LogTime::now();
    const qint64 qtNow = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(qAbs(qtNow - now) < 1000, "the same clock as Qt's");
}

void LogFormatTest::timesReadBack_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("ms"); // -1: not a time
    QTest::addColumn<QString>("readable");
    QTest::newRow("the moment") << QByteArray("2026-12-22T09:41:07.412Z") << qint64(Moment)
                                << "2026-12-22 09:41:07.412 UTC";
    QTest::newRow("the epoch") << QByteArray("1970-01-01T00:00:00.000Z") << qint64(0)
                               << "1970-01-01 00:00:00.000 UTC";
    QTest::newRow("a leap day") << QByteArray("2028-02-29T23:59:59.999Z") << qint64(1835481599999)
                                << "2028-02-29 23:59:59.999 UTC";
    // 2100 is divisible by 100 but not by 400, so it has no 29 February, unlike 2028 in the row
    // above.
    QTest::newRow("no leap day in 2100")
        << QByteArray("2100-02-29T00:00:00.000Z") << qint64(-1) << "";
    QTest::newRow("31 April") << QByteArray("2026-04-31T00:00:00.000Z") << qint64(-1) << "";
    QTest::newRow("no milliseconds") << QByteArray("2026-12-22T09:41:07Z") << qint64(-1) << "";
    // As long as a valid time, 24 characters, so a check of the length alone would let it pass.
    QTest::newRow("no Z") << QByteArray("2026-12-22T09:41:07.412+") << qint64(-1) << "";
    QTest::newRow("hour 24") << QByteArray("2026-12-22T24:00:00.000Z") << qint64(-1) << "";
    QTest::newRow("a letter for a digit")
        << QByteArray("2026-12-2xT09:41:07.412Z") << qint64(-1) << "";
}

void LogFormatTest::timesReadBack() {
    QFETCH(QByteArray, text);
    QFETCH(qint64, ms);
    QFETCH(QString, readable);
    // value_or(-1) turns a refusal into the value the table uses for one. The valid rows are all 0
    // or later, so the two cannot be confused.
    QCOMPARE(LogTime::parseIso(std::string_view(text.constData(), std::size_t(text.size())))
                 .value_or(-1),
             ms);
    // A refused text has no time to write back, so its empty "readable" column goes unused.
    if (ms >= 0) {
        QCOMPARE(QByteArray::fromStdString(LogTime::iso(ms)), text);
        QCOMPARE(QString::fromStdString(LogTime::readable(ms)), readable);
    }
}

// The .moc file is included after this because the Q_OBJECT class is defined in a source file, not
// in a header.
QTEST_MAIN(LogFormatTest)
#include "tst_log_format.moc"
