// The Telnet client with the COM-port option as a state machine of values: what it answers to
// each negotiation, how it unescapes a stream cut anywhere, and how it reads the server's answers.
#include "TelnetComPort.h"

#include <QtTest>

#include <string>

namespace {

using T = TelnetComPort;

// The list takes int so that values above 127 need no cast; each is cut to its low 8 bits. Zeros
// are kept, because the string grows by push_back and is never read as a C string.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out.push_back(char(std::uint8_t(v)));
    return out;
}

// Decimal text makes a failed comparison readable: bytes 255, 0, 44 print as "255 0 44". Reading
// as unsigned char matters, since a signed 255 would print as -1.
QByteArray shown(const std::string& s) {
    QByteArray out;
    for (unsigned char c : s)
        out += QByteArray::number(c) + ' ';
    return out.trimmed();
}

// Feeds `stream` in pieces of `piece` bytes and gathers what came of it.
T::Received feed(T& client, const std::string& stream, std::size_t piece) {
    // `piece` must be above 0, or the loop would never advance. The last piece may be shorter: 7
    // bytes in pieces of 3 go as 3, 3 and 1.
    T::Received all;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t n = std::min(piece, stream.size() - at);
        T::Received one = client.receive(stream.data() + at, n);
        all.data += one.data;
        all.reply += one.reply;
        // Appended in order of arrival, so the result can be compared with what one whole read
        // would give.
        all.answers.insert(all.answers.end(), one.answers.begin(), one.answers.end());
    }
    return all;
}

} // namespace

// Lets std::string stand in a QTest column and be fetched with QFETCH. It must be at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(std::string)

class TestTelnetComPort : public QObject {
    Q_OBJECT
private slots:
    void startAsks();
    void negotiation_data();
    void negotiation();
    void unescapesInEveryGrouping_data();
    void unescapesInEveryGrouping();
    void escapesOutgoing_data();
    void escapesOutgoing();
    void answers_data();
    void answers();
    void commands_data();
    void commands();
    void textModeCarriageReturn();
    void serverReadsCommands_data();
    void serverReadsCommands();
};

void TestTelnetComPort::startAsks() {
    T client;
    // In Telnet's codes 255 opens a command, 251 is WILL and 253 is DO. The client offers binary
    // (option 0), asks for binary, and offers the COM-port option (44).
    QCOMPARE(shown(client.start()), shown(bytes({255, 251, 0, 255, 253, 0, 255, 251, 44})));
    QCOMPARE(client.comPort(), T::ComPort::Asked);
}

void TestTelnetComPort::negotiation_data() {
    QTest::addColumn<std::string>("server");
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<int>("comPort");
    QTest::addColumn<bool>("binaryIn");
    QTest::addColumn<bool>("binaryOut");
    // The states travel as int because the column is declared as int; the test casts the client's
    // state the same way.
    const int asked = int(T::ComPort::Asked), accepted = int(T::ComPort::Accepted),
              refused = int(T::ComPort::Refused);

    // What ser2net sends as a connection opens: its answers to what we asked need no answer.
    QTest::newRow("ser2net's opening")
        << bytes({255, 251, 3,   255, 253, 3,   255, 251, 1,   255, 254,
                  1,   255, 253, 0,   255, 251, 0,   255, 253, 44})
        << bytes({255, 253, 3, 255, 251, 3, 255, 254, 1}) << accepted << true << true;
    // DO 0 switches on binaryOut, WILL 0 binaryIn, and DO 44 accepts the COM port. All three
    // settle requests from start(), so a reply here would be an answer to an answer.
    QTest::newRow("answers to what was asked") << bytes({255, 253, 0, 255, 251, 0, 255, 253, 44})
                                               << std::string() << accepted << true << true;
    // DONT 44 (254) settles the offer made by start(): the state changes to Refused, but nothing
    // goes back.
    QTest::newRow("COM port refused")
        << bytes({255, 254, 44}) << std::string() << refused << false << false;
    // Here DO 44 has already switched the option on, so the later DONT is a change of its own and
    // must be acknowledged with WONT 44 (252).
    QTest::newRow("COM port refused after acceptance")
        << bytes({255, 253, 44, 255, 254, 44}) << bytes({255, 252, 44}) << refused << false
        << false;
    // An option the client does not know is refused, not ignored, and the COM-port state stays
    // Asked.
    QTest::newRow("unknown option asked of us")
        << bytes({255, 253, 24}) << bytes({255, 252, 24}) << asked << false << false;
    QTest::newRow("server's echo declined")
        << bytes({255, 251, 1}) << bytes({255, 254, 1}) << asked << false << false;
    // The first DO settles the request; the other two change nothing and get no reply, which keeps
    // two ends from answering each other without end. DO concerns only what the client sends, so
    // binaryIn stays false.
    QTest::newRow("repeated DO answered once") << bytes({255, 253, 0, 255, 253, 0, 255, 253, 0})
                                               << std::string() << asked << false << true;
    // WILL 0 settles the client's DO, then WONT 0 turns off something that was on, so that second
    // step is confirmed with DONT 0.
    QTest::newRow("binary in withdrawn")
        << bytes({255, 251, 0, 255, 252, 0}) << bytes({255, 254, 0}) << asked << false << false;
    QTest::newRow("binary in refused: no answer to the answer")
        << bytes({255, 252, 0}) << std::string() << asked << false << false;
    QTest::newRow("WONT for what was never on")
        << bytes({255, 252, 5}) << std::string() << asked << false << false;
}

void TestTelnetComPort::negotiation() {
    QFETCH(std::string, server);
    QFETCH(std::string, reply);
    QFETCH(int, comPort);
    QFETCH(bool, binaryIn);
    QFETCH(bool, binaryOut);
    // The same in every cut: a negotiation split between two reads is the same negotiation.
    for (std::size_t piece = 1; piece <= server.size(); ++piece) {
        T client;
        // The rows without a reply depend on these requests being outstanding. The returned bytes
        // are dropped, so got.reply holds only what the server's bytes brought about.
        client.start();
        const T::Received got = feed(client, server, piece);
        QCOMPARE(shown(got.reply), shown(reply));
        QVERIFY(got.data.empty());
        QCOMPARE(int(client.comPort()), comPort);
        QCOMPARE(client.binaryIn(), binaryIn);
        QCOMPARE(client.binaryOut(), binaryOut);
    }
}

void TestTelnetComPort::unescapesInEveryGrouping_data() {
    QTest::addColumn<std::string>("stream");
    QTest::addColumn<std::string>("data");
    std::string all, allEscaped;
    for (int v = 0; v < 256; ++v) {
        all.push_back(char(v));
        allEscaped.push_back(char(v));
        // 255 is doubled on the wire, so 257 bytes go in and 256 must come out.
        if (v == 255)
            allEscaped.push_back(char(v));
    }
    QTest::newRow("every byte value") << allEscaped << all;
    QTest::newRow("status frame with 255")
        << bytes({128, 12, 255, 255, 0, 0, 139}) << bytes({128, 12, 255, 0, 0, 139});
    // Six bytes make three pairs. With odd pieces a pair is split between reads, so the client has
    // to remember a lone 255 from one call to the next.
    QTest::newRow("255 runs") << bytes({255, 255, 255, 255, 255, 255}) << bytes({255, 255, 255});
    // Three shapes of command lie between the data: two bytes (255 241), three bytes (255 253 0),
    // and a subnegotiation from 255 250 to 255 240.
    QTest::newRow("commands between data")
        << bytes({1, 255, 241, 2, 255, 253, 0, 3, 255, 250, 44, 107, 0, 255, 240, 4})
        << bytes({1, 2, 3, 4});
    // The doubled 255 is one byte of the subnegotiation's content. The next 255 therefore starts
    // the closing 255 240, and 8 is data again.
    QTest::newRow("255 inside a subnegotiation is no data")
        << bytes({9, 255, 250, 44, 107, 255, 255, 255, 240, 8}) << bytes({9, 8});
    // No 255 240 ever comes: the DO ends the subnegotiation, and the 2 behind it counts as data.
    QTest::newRow("subnegotiation cut by a command")
        << bytes({1, 255, 250, 44, 101, 0, 255, 253, 0, 2}) << bytes({1, 2});
    QTest::newRow("CR NUL kept on a binary connection")
        << bytes({13, 0, 13, 10}) << bytes({13, 0, 13, 10});
    // The 200 filler bytes must neither reach the data nor stop the parser from finding the end
    // and delivering the 6.
    std::string longSub = bytes({7, 255, 250, 44, 100});
    longSub += std::string(200, 'x');
    longSub += bytes({255, 240, 6});
    QTest::newRow("overlong subnegotiation dropped") << longSub << bytes({7, 6});
}

void TestTelnetComPort::unescapesInEveryGrouping() {
    QFETCH(std::string, stream);
    QFETCH(std::string, data);
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        T client;
        client.start();
        // The length is given because the literal holds NUL bytes, at which a C string would end.
        // Without binary, the "CR NUL kept" row would lose its NUL.
        client.receive("\xff\xfd\x00\xff\xfb\x00", 6); // binary both ways
        const T::Received got = feed(client, stream, piece);
        QCOMPARE(shown(got.data), shown(data));
    }
}

void TestTelnetComPort::escapesOutgoing_data() {
    QTest::addColumn<std::string>("data");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<std::string>("wire");
    QTest::newRow("frame") << bytes({128, 0, 0, 0, 0, 128}) << true
                           << bytes({128, 0, 0, 0, 0, 128});
    QTest::newRow("255 doubled") << bytes({255, 1, 255, 255}) << true
                                 << bytes({255, 255, 1, 255, 255, 255, 255});
    QTest::newRow("CR as it is when binary") << bytes({13, 10, 13}) << true << bytes({13, 10, 13});
    // Outside binary mode a CR is followed by NUL even when LF comes next, and 255 is doubled in
    // either mode.
    QTest::newRow("CR NUL when not binary")
        << bytes({13, 10, 255}) << false << bytes({13, 0, 10, 255, 255});
}

void TestTelnetComPort::escapesOutgoing() {
    QFETCH(std::string, data);
    QFETCH(bool, binary);
    QFETCH(std::string, wire);
    T client;
    client.start();
    // DO 0 alone is enough, as escaping depends on the sending direction only.
    if (binary)
        client.receive("\xff\xfd\x00", 3);
    QCOMPARE(shown(client.escape(data.data(), data.size())), shown(wire));
}

void TestTelnetComPort::answers_data() {
    QTest::addColumn<std::string>("stream");
    QTest::addColumn<int>("command");
    QTest::addColumn<uint>("value");
    QTest::addColumn<bool>("complete");
    // The server's codes are the client's plus 100, so 101 is reported as command 1. The value is
    // four bytes, highest first: 1 * 65536 + 194 * 256 + 0 = 115200.
    QTest::newRow("rate 115200") << bytes({255, 250, 44, 101, 0, 1, 194, 0, 255, 240}) << 1
                                 << 115200u << true;
    // The value bytes are 0 0 255 255, each 255 doubled on the wire; undoubled they give 65535.
    QTest::newRow("rate with a 255 byte")
        << bytes({255, 250, 44, 101, 0, 0, 255, 255, 255, 255, 255, 240}) << 1 << 65535u << true;
    // Two of the four value bytes are there: the answer is still reported, but as incomplete and
    // with value 0.
    QTest::newRow("rate too short")
        << bytes({255, 250, 44, 101, 0, 1, 255, 240}) << 1 << 0u << false;
    QTest::newRow("data size") << bytes({255, 250, 44, 102, 8, 255, 240}) << 2 << 8u << true;
    QTest::newRow("control that differs")
        << bytes({255, 250, 44, 105, 9, 255, 240}) << 5 << 9u << true;
    QTest::newRow("purge") << bytes({255, 250, 44, 112, 3, 255, 240}) << 12 << 3u << true;
    QTest::newRow("modem state notice")
        << bytes({255, 250, 44, 107, 0, 255, 240}) << 7 << 0u << true;
    // A signature carries text instead of a number, so its value stays 0 while it counts as
    // complete.
    QTest::newRow("signature") << bytes({255, 250, 44, 100, 'a', 'b', 255, 240}) << 0 << 0u << true;
}

void TestTelnetComPort::answers() {
    QFETCH(std::string, stream);
    QFETCH(int, command);
    QFETCH(uint, value);
    QFETCH(bool, complete);
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        T client;
        client.start();
        const T::Received got = feed(client, stream, piece);
        // Checked before answers[0] is read; a failed QCOMPARE leaves the test function.
        QCOMPARE(got.answers.size(), std::size_t(1));
        QCOMPARE(int(got.answers[0].command), command);
        QCOMPARE(uint(got.answers[0].value), value);
        QCOMPARE(got.answers[0].complete, complete);
        QVERIFY(got.data.empty());
    }
    // A client's code from the server, or another option's subnegotiation, answers nothing.
    T client;
    QVERIFY(client.receive("\xff\xfa\x2c\x01\x00\x00\x00\x00\xff\xf0", 10).answers.empty());
    // 0x65 is 101, the rate answer's code, but under option 24 it means nothing to the COM port.
    QVERIFY(client.receive("\xff\xfa\x18\x65\x00\xff\xf0", 7).answers.empty());
}

void TestTelnetComPort::commands_data() {
    QTest::addColumn<std::string>("sent");
    QTest::addColumn<std::string>("wire");
    // 9600 = 37 * 256 + 128, sent as four bytes with the highest first.
    QTest::newRow("SET-BAUDRATE 9600")
        << T::setBaudRate(9600) << bytes({255, 250, 44, 1, 0, 0, 37, 128, 255, 240});
    // Rate 0 sets nothing: it asks the server for the rate in use.
    QTest::newRow("SET-BAUDRATE asks")
        << T::setBaudRate(0) << bytes({255, 250, 44, 1, 0, 0, 0, 0, 255, 240});
    // The value bytes are 0 255 0 255; both 255s are doubled, so the value takes six bytes on the
    // wire.
    QTest::newRow("SET-BAUDRATE 255 doubled")
        << T::setBaudRate(0xff00ff) << bytes({255, 250, 44, 1, 0, 255, 255, 0, 255, 255, 255, 240});
    QTest::newRow("SET-CONTROL DTR on")
        << T::command(T::SetControl, T::ControlDtrOn) << bytes({255, 250, 44, 5, 8, 255, 240});
    QTest::newRow("PURGE-DATA both")
        << T::command(T::PurgeData, T::PurgeBoth) << bytes({255, 250, 44, 12, 3, 255, 240});
}

void TestTelnetComPort::commands() {
    QFETCH(std::string, sent);
    QFETCH(std::string, wire);
    QCOMPARE(shown(sent), shown(wire));
}

void TestTelnetComPort::textModeCarriageReturn() {
    // A server that refused binary sends a lone CR as CR NUL: the NUL is Telnet's, not the
    // device's, also when the two come in different reads.
    T client;
    client.start();
    client.receive("\xff\xfe\x00\xff\xfc\x00", 6);
    QVERIFY(!client.binaryIn());
    // The CR is delivered at once, not held back until the next byte shows whether a NUL follows.
    QCOMPARE(shown(client.receive("\x01\r", 2).data), shown(bytes({1, 13})));
    // The leading NUL belongs to the CR of the read before and is dropped; the CR LF at the end
    // passes whole.
    QCOMPARE(shown(client.receive("\0\x02\r\n", 4).data), shown(bytes({2, 13, 10})));
}

void TestTelnetComPort::serverReadsCommands_data() {
    QTest::addColumn<std::string>("client");
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<int>("comPort");
    QTest::addColumn<int>("commands");
    QTest::addColumn<uint>("firstValue");
    const int accepted = int(T::ComPort::Accepted), refused = int(T::ComPort::Refused);
    // What this project's own client sends as it connects, then the line as it opens it.
    QTest::newRow("our client") << bytes({255, 251, 0, 255, 253, 0, 255, 251, 44}) +
                                       T::setBaudRate(115200) +
                                       T::command(T::SetControl, T::ControlDtrOn)
                                << std::string() << accepted << 2 << 115200u;
    QTest::newRow("a client that will not")
        << bytes({255, 252, 44}) << std::string() << refused << 0 << 0u;
    // Answers from another server are no commands.
    QTest::newRow("answers are not commands")
        << bytes({255, 251, 44}) + T::answerBaudRate(9600) << std::string() << accepted << 0 << 0u;
    // The server wants the client to offer this option, so it declines to offer it itself. Its own
    // DO 44 is still unanswered, hence Asked.
    QTest::newRow("the COM-port option asked of the server")
        << bytes({255, 253, 44}) << bytes({255, 252, 44}) << int(T::ComPort::Asked) << 0 << 0u;
}

void TestTelnetComPort::serverReadsCommands() {
    QFETCH(std::string, client);
    QFETCH(std::string, reply);
    QFETCH(int, comPort);
    QFETCH(int, commands);
    QFETCH(uint, firstValue);
    for (std::size_t piece = 1; piece <= client.size(); ++piece) {
        T server(T::Role::Server);
        // The mirror of the client's opening: binary is requested both ways, but the server sends
        // DO 44 where the client sends WILL 44.
        QCOMPARE(shown(server.start()), shown(bytes({255, 251, 0, 255, 253, 0, 255, 253, 44})));
        const T::Received got = feed(server, client, piece);
        QCOMPARE(shown(got.reply), shown(reply));
        QCOMPARE(int(server.comPort()), comPort);
        QCOMPARE(int(got.answers.size()), commands);
        // Rows without commands have no first answer to read; their firstValue is only a filler.
        if (commands > 0)
            QCOMPARE(uint(got.answers[0].value), firstValue);
    }
    // A server's answers, as a client reads them.
    T client2;
    client2.start();
    // Two answers in one read must come out as two entries in order, with the command back in the
    // client's numbering: 5, not 105.
    const std::string answers = T::answerBaudRate(115200) + T::answer(T::SetControl, 9);
    const T::Received read = client2.receive(answers.data(), answers.size());
    QCOMPARE(read.answers.size(), std::size_t(2));
    QCOMPARE(uint(read.answers[0].value), 115200u);
    QCOMPARE(int(read.answers[1].command), int(T::SetControl));
    QCOMPARE(uint(read.answers[1].value), 9u);
}

QTEST_GUILESS_MAIN(TestTelnetComPort)
#include "tst_telnet_com_port.moc"
