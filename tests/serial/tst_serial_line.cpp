// The line as the device sees it: framing, no flow control, raw bytes, the rate at open and
// the outcome of a rate change (its course: tst_serial_rate).
#include "PtyPeer.h"
#include "RateChanging.h"
#include "SerialExceptions.h"
#include "TestPorts.h"

#include <QtTest>

namespace {

// The values index the fields array in settingsOnTheDevice, so their order must stay that of
// c_iflag, c_oflag, c_cflag, c_lflag: Input is 0, Local is 3.
enum Field { Input, Output, Control, Local };

// A slave left "cooked" by a previous program: every setting the port must undo.
termios cookedSettings(const PtyPeer& peer) {
    ::termios line = peer.lineSettings();
    line.c_iflag |= IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | INPCK;
    line.c_oflag |= OPOST | ONLCR | OCRNL;
    // CSIZE covers several bits, so it is cleared before CS7 goes in; OR-ing CS7 onto an existing
    // CS8 would leave CS8 and the 8-bit row would prove nothing.
    line.c_cflag = (line.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    line.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    return line;
}

} // namespace

// QtTest runs each test once per row of the _data slot with the same name. Every run builds its
// own PtyPeer and port, so no line state carries over between rows.
class LineTest : public QObject {
    Q_OBJECT
private slots:
    void settingsOnTheDevice_data();
    void settingsOnTheDevice();
    void everyByteValuePassesBothWays();
    void rateAtOpen_data();
    void rateAtOpen();
    void rateChangeOnOpenPort_data();
    void rateChangeOnOpenPort();
};

void LineTest::settingsOnTheDevice_data() {
    // Column names and types must match the QFETCH calls in the test body, hence the int() and
    // uint() casts in the rows.
    QTest::addColumn<int>("field");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("expected");

    // The size is a multi-bit value, so the expected result is CS8 itself, while single flags
    // expect either 0 or the flag.
    QTest::newRow("8 data bits") << int(Control) << uint(CSIZE) << uint(CS8);
    QTest::newRow("no parity") << int(Control) << uint(PARENB) << 0u;
    QTest::newRow("one stop bit") << int(Control) << uint(CSTOPB) << 0u;
    QTest::newRow("receiver on") << int(Control) << uint(CREAD) << uint(CREAD);
    QTest::newRow("modem lines ignored for open") << int(Control) << uint(CLOCAL) << uint(CLOCAL);
    QTest::newRow("no RTS/CTS flow control") << int(Control) << uint(CRTSCTS) << 0u;
    QTest::newRow("no XON/XOFF on output") << int(Input) << uint(IXON) << 0u;
    QTest::newRow("no XON/XOFF on input") << int(Input) << uint(IXOFF) << 0u;
    QTest::newRow("CR not turned into LF") << int(Input) << uint(ICRNL) << 0u;
    QTest::newRow("LF not turned into CR") << int(Input) << uint(INLCR) << 0u;
    QTest::newRow("CR not dropped") << int(Input) << uint(IGNCR) << 0u;
    QTest::newRow("8th bit kept") << int(Input) << uint(ISTRIP) << 0u;
    QTest::newRow("no parity marks") << int(Input) << uint(PARMRK) << 0u;
    QTest::newRow("no output processing") << int(Output) << uint(OPOST) << 0u;
    QTest::newRow("not line by line") << int(Local) << uint(ICANON) << 0u;
    QTest::newRow("no echo") << int(Local) << uint(ECHO) << 0u;
    QTest::newRow("no signal characters") << int(Local) << uint(ISIG) << 0u;
    QTest::newRow("no extended input processing") << int(Local) << uint(IEXTEN) << 0u;
}

void LineTest::settingsOnTheDevice() {
    QFETCH(int, field);
    QFETCH(uint, mask);
    QFETCH(uint, expected);

    PtyPeer peer;
    QVERIFY(peer.isOpen());
    // The cooked settings go on before the port opens, so a flag found cleared afterwards was
    // cleared by the open and not by the pty's defaults.
    QVERIFY(peer.setLineSettings(cookedSettings(peer)));
    auto port = portFor(peer, 9600);
    port->setOpen(true);

    const ::termios line = peer.lineSettings();
    const tcflag_t fields[] = {line.c_iflag, line.c_oflag, line.c_cflag, line.c_lflag};
    // For "8 data bits" this is fields[2] & CSIZE, which must equal CS8; an untouched line would
    // still give CS7.
    QCOMPARE(uint(fields[field] & mask), expected);
    QCOMPARE(::cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(::cfgetispeed(&line), speed_t(B9600));
}

void LineTest::everyByteValuePassesBothWays() {
    PtyPeer peer;
    QVERIFY(peer.isOpen());
    QVERIFY(peer.setLineSettings(cookedSettings(peer)));
    auto port = openPortFor(peer);

    // Ascending then descending: every value, and CR/LF both before and after their neighbours.
    QByteArray all;
    // An int counter can reach 256 and, in the loop below, -1; an 8-bit one would wrap and never
    // end either loop. Together they append 512 bytes.
    for (int value = 0; value < 256; ++value)
        all.append(char(value));
    for (int value = 255; value >= 0; --value)
        all.append(char(value));

    for (char byte : all)
        port->SendByte(std::uint8_t(byte));
    // Hex keeps control bytes and zeros readable when the comparison fails.
    QCOMPARE(peer.read(all.size()).toHex(), all.toHex());
    // The comparison above sees only the 512 bytes it asked for, so a surplus byte needs its own
    // check.
    QVERIFY(peer.readWithoutEvents(1, 50).isEmpty()); // nothing added

    QByteArray received;
    // Declared after received, so it is destroyed first and the connection ends before the buffer
    // the lambda writes to is gone.
    QObject context;
    // Connected before the peer writes, so no notification is missed. The bytes may come in
    // several signals; each call takes just the announced count and appends it.
    connect(port.get(), &TSerialPort::TriggerAvail, &context, [&](TSerialPort* cp, quint16 count) {
        for (quint16 i = 0; i < count; ++i)
            received.append(char(cp->ReceiveByte()));
    });
    QVERIFY(peer.write(all));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), all.size(), 5000);
    QCOMPARE(received.toHex(), all.toHex());
}

void LineTest::rateAtOpen_data() {
    QTest::addColumn<std::int32_t>("baud");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<speed_t>("onLine");

    QTest::newRow("9600 as the window sets it") << 9600 << true << speed_t(B9600);
    // B4800 is the rate the test puts on the line before opening.
    QTest::newRow("0 keeps the device's rate") << 0 << true << speed_t(B4800);
    QTest::newRow("negative is refused") << -9600 << false << speed_t(B4800);
}

void LineTest::rateAtOpen() {
    QFETCH(std::int32_t, baud);
    QFETCH(bool, opens);
    QFETCH(speed_t, onLine);

    PtyPeer peer;
    QVERIFY(peer.isOpen());
    ::termios before = peer.lineSettings();
    ::cfsetspeed(&before, B4800);
    // The starting rate differs from 9600, so a kept rate and a newly set one can be told apart.
    QVERIFY(peer.setLineSettings(before));

    auto port = portFor(peer, baud);
    if (opens) {
        port->setOpen(true);
        QVERIFY(port->Open());
    } else {
        try {
            port->setOpen(true);
            // QFAIL returns from the test, so an open that wrongly succeeds ends the row here.
            QFAIL("a negative rate opened the port");
        } catch (const EInOutError& e) {
            QVERIFY2(QString::fromStdString(e.message()).contains(QString::number(baud)), e.what());
        }
        QVERIFY(!port->Open());
        // Nothing is held: a proper rate opens at once.
        port->setBaud(9600);
        port->setOpen(true);
        port->setOpen(false);
    }
    const ::termios line = peer.lineSettings();
    // The refused row has since been opened at 9600, so its starting rate is no longer a value to
    // compare with.
    if (opens)
        QCOMPARE(::cfgetospeed(&line), onLine);
}

void LineTest::rateChangeOnOpenPort_data() {
    QTest::addColumn<std::int32_t>("baud");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<speed_t>("onLine");

    QTest::newRow("same rate does nothing") << 9600 << false << speed_t(B9600);
    // The port is opened at 9600 first, so that is the rate kept here and in the refused row.
    QTest::newRow("0 keeps the device's rate") << 0 << false << speed_t(B9600);
    QTest::newRow("standard rate") << 57600 << false << speed_t(B57600);
    QTest::newRow("negative keeps the earlier rate") << -1 << true << speed_t(B9600);
}

void LineTest::rateChangeOnOpenPort() {
    QFETCH(std::int32_t, baud);
    QFETCH(bool, refused);
    QFETCH(speed_t, onLine);

    PtyPeer peer;
    QVERIFY(peer.isOpen());
    auto port = portFor(peer, 9600);
    port->setOpen(true);

    // Comparing a flag catches both a missing and an unexpected exception. The repeated setBaud
    // further down stands outside any try, so a second throw would fail the test.
    bool threw = false;
    try {
        port->setBaud(baud);
    } catch (const EInOutError& e) {
        threw = true;
        QVERIFY2(QString::fromStdString(e.message()).contains(QString::number(baud)), e.what());
    }
    QCOMPARE(threw, refused);
    QVERIFY(port->Open());
    // Baud() reports the value asked for, even a refused one: after -1 it returns -1 while the
    // line stays at B9600.
    QCOMPARE(port->Baud(), baud);
    // A change may still be under way when setBaud returns; this runs the event loop until it
    // ends, since the settings read earlier could show the old rate.
    QTRY_VERIFY(!changingRate(*port));
    const ::termios line = peer.lineSettings();
    QCOMPARE(::cfgetospeed(&line), onLine);

    // The operator presses "Open Port" again with the same text: no second error box.
    port->setBaud(baud);

    // The line still works at its rate.
    port->SendByte(0x5a);
    QCOMPARE(peer.read(1), QByteArray("\x5a"));
}

// The QTRY waits and signals need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(LineTest)
#include "tst_serial_line.moc"
