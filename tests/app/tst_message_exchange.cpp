/*
 * Drives a real window joined to a pseudo-terminal and compares three views of one exchange: what
 * the fields hold, what the far end reads and what the log shows. Frames go from the fields
 * through a press of Button2 to the wire and the log. Bytes written at the far end come back as
 * log lines once the event loop has run, so tests that write there wait for their lines, while a
 * sent frame's line is compared right after the press. The port starts closed, so all tests but
 * the one on a closed port call open() first.
 */
#include "LogReader.h"
#include "LogView.h"
#include "LogViewProbe.h"
#include "SerialExceptions.h"
#include "WindowOnPty.h"

#include "FarEndReader.h"
#include "HandlerDispatches.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>

#include <QRandomGenerator>
#include <optional>

#include <unistd.h>

// "Send message" and the log of received bytes, through the real window and a pseudo-terminal
// whose far end the test plays.
class MessageExchangeTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void framesGoOnTheWireAndIntoTheLog_data();
    void framesGoOnTheWireAndIntoTheLog();
    void aPastedTextCountsUpToItsFirstLineBreak_data();
    void aPastedTextCountsUpToItsFirstLineBreak();
    void receivedBytesAreLoggedInTheirGroups();
    void aBurstIsLoggedWholeAndInOrder();
    void countZeroLogsTheBarePrefix();
    void sendWhileNotOpenChangesNothing();
    void aFullOutputBufferNeverTearsAFrame();
    void bytesAreLoggedWhileAnErrorBoxIsOpen();
    void megabytesArriveByteExactAndInOrder();

private:
    // Opens the port by the prompt; false when it did not open (the caller's QVERIFY stops there).
    bool open();
    QStringList logLines() const;
    std::unique_ptr<WindowOnPty> w;
};

// Qt Test calls this before each test function and again before each data row, so every row starts
// with the stored field texts, a closed port and an empty log.
void MessageExchangeTest::init() {
    w = std::make_unique<WindowOnPty>();
}

void MessageExchangeTest::cleanup() {
    w.reset();
}

// The answer is arranged before the press: the prompt is modal, and pressOpenPort() would
// otherwise wait in it with nobody to reply.
bool MessageExchangeTest::open() {
    answerPrompt(true);
    w->pressOpenPort();
    return w->port()->Open();
}

QStringList MessageExchangeTest::logLines() const {
    return w->logLines();
}

// Each row sets at most one field. The log line repeats that field's text as typed, while the wire
// carries its value cut to one byte. The last byte is the sum of the first five modulo 256, unless
// it was typed: for -1 that is 128 + 255 = 383, less 256 = 127 (0x7f).
void MessageExchangeTest::framesGoOnTheWireAndIntoTheLog_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("line");
    QTest::newRow("default frame")
        << ""
        << "" << QByteArray::fromHex("800000000080") << "MSG Sent: 128 0 0 0 0 128";
    // 300 is 0x12c, so 0x2c (44) goes out and the checksum is 128 + 44 = 172 (0xac).
    QTest::newRow("300 sends its low byte")
        << "BYTE3"
        << "300" << QByteArray::fromHex("80002c0000ac") << "MSG Sent: 128 0 300 0 0 172";
    QTest::newRow("abc sends 0") << "BYTE3"
                                 << "abc" << QByteArray::fromHex("800000000080")
                                 << "MSG Sent: 128 0 abc 0 0 128";
    QTest::newRow("-1 sends 255") << "BYTE3"
                                  << "-1" << QByteArray::fromHex("8000ff00007f")
                                  << "MSG Sent: 128 0 -1 0 0 127";
    // Empty text sends 0, and in the log it leaves two spaces in a row.
    QTest::newRow("empty field") << "BYTE3"
                                 << "" << QByteArray::fromHex("800000000080")
                                 << "MSG Sent: 128 0  0 0 128";
    QTest::newRow("typed checksum goes as it stands")
        << "BYTE6"
        << "7" << QByteArray::fromHex("800000000007") << "MSG Sent: 128 0 0 0 0 7";
}

void MessageExchangeTest::framesGoOnTheWireAndIntoTheLog() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    QFETCH(QString, line);
    QVERIFY(open());
    if (!field.isEmpty())
        w->field(field)->setText(text);
    w->press(QStringLiteral("Button2"));
    QCOMPARE(logLines(), QStringList{line});
    QCOMPARE(w->peer.read(6).toHex(), wire.toHex());
    QCOMPARE(w->peer.read(1, 100), QByteArray()); // nothing added after the frame
    // The same frame can go again at once.
    w->press(QStringLiteral("Button2"));
    QCOMPARE(w->peer.read(6).toHex(), wire.toHex());
    QCOMPARE(logLines(), (QStringList{line, line}));
}

// Each row pastes once and gives the text left in the field, the line rate after opening and the
// frame then sent. A number in numinput is expected in the third byte: 12 gives 128 + 12 = 140
// (0x8c).
void MessageExchangeTest::aPastedTextCountsUpToItsFirstLineBreak_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("before"); // the field's text before; "" keeps the stored one
    QTest::addColumn<bool>("replace");   // the paste replaces the whole text, else goes at the end
    QTest::addColumn<QString>("way");    // Ctrl+V, Shift+Insert or the field's menu
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("line");
    const QByteArray twelve = QByteArray::fromHex("80000c00008c");
    const QString twelveLine = QStringLiteral("MSG Sent: 128 0 12 0 0 140");
    QTest::newRow("argument, LF") << "numinput"
                                  << "" << true << "Ctrl+V"
                                  << "12\n"
                                  << "12" << 9600 << twelve << twelveLine;
    QTest::newRow("argument, CR LF") << "numinput"
                                     << "" << true << "menu"
                                     << "12\r\n"
                                     << "12" << 9600 << twelve << twelveLine;
    QTest::newRow("argument, CR") << "numinput"
                                  << "" << true << "Shift+Insert"
                                  << "12\r"
                                  << "12" << 9600 << twelve << twelveLine;
    // The 1 is already there and the paste goes at its end. The 2 counts, the 3 after the break
    // does not, so 12 results.
    QTest::newRow("argument, after its text") << "numinput"
                                              << "1" << false << "Ctrl+V"
                                              << "2\n3\n"
                                              << "12" << 9600 << twelve << twelveLine;
    QTest::newRow("frame field, LF")
        << "BYTE3"
        << "" << true << "Ctrl+V"
        << "7\n"
        << "7" << 9600 << QByteArray::fromHex("800007000087") << "MSG Sent: 128 0 7 0 0 135";
    QTest::newRow("frame field, several lines")
        << "BYTE3"
        << "" << true << "menu"
        << "1\n2"
        << "1" << 9600 << QByteArray::fromHex("800001000081") << "MSG Sent: 128 0 1 0 0 129";
    // Nothing before the break: the field keeps its text and its change runs no rule, so the
    // checksum typed by hand stays.
    QTest::newRow("frame field, a leading break changes nothing")
        << "BYTE3"
        << "5" << false << "Ctrl+V"
        << "\n2"
        << "5" << 9600 << QByteArray::fromHex("80000500004d") << "MSG Sent: 128 0 5 0 0 77";
    // The selection is replaced by nothing, so the text does change, from 5 to empty. The rule
    // runs, and the checksum goes from 133 back to 128.
    QTest::newRow("frame field, a leading break over the whole text")
        << "BYTE3"
        << "5" << true << "Ctrl+V"
        << "\r\n2"
        << "" << 9600 << QByteArray::fromHex("800000000080") << "MSG Sent: 128 0  0 0 128";
    QTest::newRow("rate field, CR LF")
        << "portnum"
        << "" << true << "Ctrl+V"
        << "19200\r\n"
        << "19200" << 19200 << QByteArray::fromHex("800000000080") << "MSG Sent: 128 0 0 0 0 128";
}

// Through the real clipboard, as an operator pastes a number copied from a terminal or a cell.
void MessageExchangeTest::aPastedTextCountsUpToItsFirstLineBreak() {
    QFETCH(QString, field);
    QFETCH(QString, before);
    QFETCH(bool, replace);
    QFETCH(QString, way);
    QFETCH(QString, pasted);
    QFETCH(QString, shown);
    QFETCH(int, rate);
    QFETCH(QByteArray, wire);
    QFETCH(QString, line);
    QLineEdit* edit = w->field(field);
    if (!before.isEmpty())
        edit->setText(before);
    // Set after BYTE3, whose change works out the checksum anew (128 + 5 = 133) and would
    // overwrite the 77. Finding 77 (0x4d) on the wire shows that the paste ran no rule.
    if (field == QLatin1String("BYTE3") && !replace)
        w->field(QStringLiteral("BYTE6"))->setText(QStringLiteral("77")); // typed by hand
    QGuiApplication::clipboard()->setText(pasted);
    edit->setFocus();
    const QString textBefore = edit->text();
    // Records the paste alone. It starts after the texts set above and is held in an optional, so
    // that it can end before open() sets off handlers of its own.
    std::optional<HandlerDispatches> dispatches(std::in_place);
    if (replace)
        edit->selectAll();
    else
        edit->end(false);
    if (way == QLatin1String("Ctrl+V")) {
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    } else if (way == QLatin1String("Shift+Insert")) {
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    } else {
        std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
        QAction* paste = nullptr;
        // The action's text can hold a mnemonic mark and end with its shortcut, so the & is
        // removed and only the start is compared.
        for (QAction* action : menu->actions())
            if (action->text().remove(u'&').startsWith(QLatin1String("Paste")))
                paste = action;
        QVERIFY(paste);
        paste->trigger();
    }
    QCOMPARE(edit->text(), shown);
    // The field's change rule ran once, with what counts; not at all when nothing changed.
    const QString rule = field == QLatin1String("numinput") ? QStringLiteral("numinputChange")
                         : field == QLatin1String("BYTE3")  ? QStringLiteral("BYTE1Change")
                                                            : QString();
    const QStringList ran = dispatches->names();
    dispatches.reset();
    // For the rate field no handler at all may run. For the others the count is exact, so a rule
    // that ran once for the raw paste and again for the shortened text would fail.
    if (rule.isEmpty())
        QCOMPARE(ran, QStringList());
    else
        QCOMPARE(ran.count(rule), shown == textBefore ? 0 : 1);

    // Opened only now, so that the rate is read from the text the paste left.
    QVERIFY(open());
    QCOMPARE(FarEndReader::lineRate(w->peer.master()), rate);
    w->press(QStringLiteral("Button2"));
    QCOMPARE(w->peer.read(6).toHex(), wire.toHex());
    QCOMPARE(logLines(), QStringList{line});
}

void MessageExchangeTest::receivedBytesAreLoggedInTheirGroups() {
    QVERIFY(open());
    QVERIFY(w->peer.write(QByteArray::fromHex("800000000080")));
    QTRY_COMPARE(logLines(), QStringList{"MSG Recv: 128 0 0 0 0 128 "});

    // The second part is written only after the first is logged; back to back, the two could
    // arrive as one group.
    QVERIFY(w->peer.write(QByteArray::fromHex("8000")));
    QTRY_COMPARE(logLines().size(), 2);
    QVERIFY(w->peer.write(QByteArray::fromHex("00000080")));
    QTRY_COMPARE(logLines().size(), 3);
    QCOMPARE(logLines().mid(1), (QStringList{"MSG Recv: 128 0 ", "MSG Recv: 0 0 0 128 "}));

    // 0x11 and 0x13 are XON and XOFF, 0x0d and 0x0a are CR and LF. A terminal in its usual mode
    // would act on them or translate them; here they must arrive as 17, 19, 13 and 10.
    QVERIFY(w->peer.write(QByteArray::fromHex("00ff11130d0a")));
    QTRY_COMPARE(logLines().size(), 4);
    QCOMPARE(logLines().back(), QStringLiteral("MSG Recv: 0 255 17 19 13 10 "));
}

void MessageExchangeTest::aBurstIsLoggedWholeAndInOrder() {
    QVERIFY(open());
    QByteArray burst(8192, Qt::Uninitialized);
    // As 7 is odd, its multiples run through all 256 byte values before they repeat (0, 7, 14 and
    // so on), so neighbours that are lost or swapped show up.
    for (int i = 0; i < burst.size(); ++i)
        burst[i] = char(i * 7);
    QCOMPARE(::write(w->peer.master(), burst.constData(), size_t(burst.size())),
             ssize_t(burst.size()));
    // The kernel hands a terminal's input over in slices of its line buffer (4096 bytes): a
    // burst takes one line when it is all there at once, more when later slices are late.
    LogReader reader(*w->log());
    // The bytes add up in the reader over the tries, so it does not matter how many lines they
    // take. The wait also ends when too many came; the exact size is compared below.
    QTRY_VERIFY([&] {
        reader.readNew();
        return reader.receivedBytes().size() >= std::size_t(burst.size());
    }());
    QCOMPARE(reader.malformedLines(), 0);
    const std::vector<std::uint8_t>& values = reader.receivedBytes();
    QCOMPARE(values.size(), std::size_t(burst.size()));
    for (int i = 0; i < burst.size(); ++i)
        QCOMPARE(int(values[std::size_t(i)]), int(quint8(burst[i])));
}

void MessageExchangeTest::countZeroLogsTheBarePrefix() {
    QVERIFY(open());
    TSerialPort* port = w->port();
    emit port->TriggerAvail(port, 0); // as the port raises it; the window's handler answers
    QCOMPARE(logLines(), QStringList{"MSG Recv: "});
}

void MessageExchangeTest::sendWhileNotOpenChangesNothing() {
    QString error;
    answerMessageBox(&error);
    w->press(QStringLiteral("Button2"));
    QTRY_COMPARE(error, QStringLiteral("ie_NOpen - device not open."));
    QCOMPARE(LogViewProbe(w->log()).text(), QString());
    QVERIFY(!w->port()->Open());
    QCOMPARE(w->peer.read(1, 100), QByteArray());
}

// A frame must be either sent and logged whole, or refused without a log line. The start byte
// carries the number of the press, so a gap or a torn frame shows on the wire.
void MessageExchangeTest::aFullOutputBufferNeverTearsAFrame() {
    QVERIFY(open());
    // The far end reads nothing: the line stalls and the output buffer fills, until a press is
    // refused with the error box (closed and counted by the answerer).
    ModalAnswerer refusals;
    QLineEdit* startByte = w->field(QStringLiteral("BYTE1"));
    int sent = 0;
    // The limit only keeps the loop finite: if no press is refused, the check for one refusal
    // fails.
    for (int i = 0; i < 200000 && refusals.answered == 0; ++i) {
        startByte->setText(QString::number(i % 256));
        w->press(QStringLiteral("Button2"));
        if (refusals.answered == 0)
            ++sent;
        if (i % 64 == 0)
            QCoreApplication::processEvents();
    }
    QCOMPARE(refusals.answered, 1);
    QCOMPARE(refusals.texts.value(0), QString::fromUtf8(EOutputBufferTooSmall().what()) + u'.');
    QCOMPARE(logLines().size(), sent);
    QCOMPARE(logLines().back().left(10), QStringLiteral("MSG Sent: "));

    // Everything that was logged reaches the far end, whole and in order; nothing else does.
    const QByteArray wire = w->peer.read(6 * sent, 20000);
    QCOMPARE(wire.size(), 6 * sent);
    QCOMPARE(w->peer.read(1, 200), QByteArray());
    for (int k = 0; k < sent; ++k) {
        // Frame k came from press k, because the loop stops at the first refusal. For k = 300 the
        // start byte is 300 % 256 = 44, and with the other fields at 0 the checksum is 44 too.
        const auto* f = reinterpret_cast<const unsigned char*>(wire.constData()) + 6 * k;
        QCOMPARE(int(f[0]), k % 256);
        QCOMPARE(int(f[5]), (f[0] + f[1] + f[2] + f[3] + f[4]) % 256);
    }
}

void MessageExchangeTest::bytesAreLoggedWhileAnErrorBoxIsOpen() {
    QVERIFY(open());
    QStringList linesWhileOpen;
    // Runs inside the error box's own event loop. The lines are copied before Return closes the
    // box, which proves that they were logged while it was open. If no box comes, the list stays
    // empty and the last check fails.
    whenModalShows<QMessageBox>([&](QMessageBox* box) {
        QVERIFY(w->peer.write(QByteArray::fromHex("0102")));
        QTRY_COMPARE(logLines().size(), 1);
        linesWhileOpen = logLines();
        QTest::keyClick(box, Qt::Key_Return);
    });
    w->type(QStringLiteral("portnum"), QStringLiteral("-5")); // a refused rate: the error box comes
    w->pressOpenPort();
    QCOMPARE(linesWhileOpen, QStringList{"MSG Recv: 1 2 "});
}

void MessageExchangeTest::megabytesArriveByteExactAndInOrder() {
    QVERIFY(open());
    // 4 << 20 is 4194304 bytes, or 1048576 words of 32 bits, so fillRange() leaves no byte unset.
    // The fixed seed gives the same bytes in each run.
    QByteArray sent(4 << 20, Qt::Uninitialized);
    QRandomGenerator random(20261222);
    random.fillRange(reinterpret_cast<quint32*>(sent.data()), sent.size() / 4);
    QVERIFY(w->peer.write(sent, 60000));

    // Decode the log as it grows, line by line, without re-reading what was decoded already.
    LogReader reader(*w->log());
    reader.keepRecords(false);
    // True when the wait can stop, for good or bad: a foreign or malformed line ends it at once
    // instead of after 60 seconds. The comparisons that follow tell which it was.
    auto decodeNewLines = [&] {
        reader.readNew();
        const bool foreign = reader.receivedLines() + reader.malformedLines() <
                             w->log()->lineCount(); // a line that is not a received one
        return foreign || reader.malformedLines() > 0 ||
               reader.receivedBytes().size() >= std::size_t(sent.size());
    };
    QTRY_VERIFY_WITH_TIMEOUT(decodeNewLines(), 60000);
    QCOMPARE(reader.malformedLines(), 0);
    QCOMPARE(reader.receivedLines(), w->log()->lineCount());
    const std::vector<std::uint8_t>& received = reader.receivedBytes();
    QCOMPARE(received.size(), std::size_t(sent.size()));
    // This form of std::equal takes its length from the first range alone, so the sizes must have
    // been compared first.
    QVERIFY(std::equal(received.begin(), received.end(),
                       reinterpret_cast<const std::uint8_t*>(sent.constData())));
}

QTEST_MAIN(MessageExchangeTest)
#include "tst_message_exchange.moc"
