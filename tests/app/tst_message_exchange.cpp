#include "LogView.h"
#include "SerialExceptions.h"
#include "WindowOnPty.h"

#include <QLineEdit>
#include <QRandomGenerator>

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
    void receivedBytesAreLoggedInTheirGroups();
    void aBurstIsLoggedWholeAndInOrder();
    void countZeroLogsTheBarePrefix();
    void sendWhileNotOpenChangesNothing();
    void aFullOutputBufferNeverTearsAFrame();
    void bytesAreLoggedWhileAnErrorBoxIsOpen();
    void megabytesArriveByteExactAndInOrder();

private:
    void open();
    QStringList logLines() const;
    std::unique_ptr<WindowOnPty> w;
};

void MessageExchangeTest::init() {
    w = std::make_unique<WindowOnPty>();
}

void MessageExchangeTest::cleanup() {
    w.reset();
}

void MessageExchangeTest::open() {
    answerPrompt(true);
    w->pressOpenPort();
    QVERIFY(w->form->com->Open());
}

QStringList MessageExchangeTest::logLines() const {
    QStringList lines = w->form->Log->text().split(u'\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

void MessageExchangeTest::framesGoOnTheWireAndIntoTheLog_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("line");
    QTest::newRow("default frame")
        << ""
        << "" << QByteArray::fromHex("800000000080") << "MSG Sent: 128 0 0 0 0 128";
    QTest::newRow("300 sends its low byte")
        << "BYTE3"
        << "300" << QByteArray::fromHex("80002c0000ac") << "MSG Sent: 128 0 300 0 0 172";
    QTest::newRow("abc sends 0") << "BYTE3"
                                 << "abc" << QByteArray::fromHex("800000000080")
                                 << "MSG Sent: 128 0 abc 0 0 128";
    QTest::newRow("-1 sends 255") << "BYTE3"
                                  << "-1" << QByteArray::fromHex("8000ff00007f")
                                  << "MSG Sent: 128 0 -1 0 0 127";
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
    open();
    if (!field.isEmpty())
        w->form->findChild<QLineEdit*>(field)->setText(text);
    QTest::mouseClick(w->form->Button2, Qt::LeftButton);
    QCOMPARE(logLines(), QStringList{line});
    QCOMPARE(w->peer.read(6).toHex(), wire.toHex());
    QCOMPARE(w->peer.read(1, 100), QByteArray()); // nothing added after the frame
    // The same frame can go again at once.
    QTest::mouseClick(w->form->Button2, Qt::LeftButton);
    QCOMPARE(w->peer.read(6).toHex(), wire.toHex());
    QCOMPARE(logLines(), (QStringList{line, line}));
}

void MessageExchangeTest::receivedBytesAreLoggedInTheirGroups() {
    open();
    QVERIFY(w->peer.write(QByteArray::fromHex("800000000080")));
    QTRY_COMPARE(logLines(), QStringList{"MSG Recv: 128 0 0 0 0 128 "});

    QVERIFY(w->peer.write(QByteArray::fromHex("8000")));
    QTRY_COMPARE(logLines().size(), 2);
    QVERIFY(w->peer.write(QByteArray::fromHex("00000080")));
    QTRY_COMPARE(logLines().size(), 3);
    QCOMPARE(logLines().mid(1), (QStringList{"MSG Recv: 128 0 ", "MSG Recv: 0 0 0 128 "}));

    QVERIFY(w->peer.write(QByteArray::fromHex("00ff11130d0a")));
    QTRY_COMPARE(logLines().size(), 4);
    QCOMPARE(logLines().back(), QStringLiteral("MSG Recv: 0 255 17 19 13 10 "));
}

void MessageExchangeTest::aBurstIsLoggedWholeAndInOrder() {
    open();
    QByteArray burst(8192, Qt::Uninitialized);
    for (int i = 0; i < burst.size(); ++i)
        burst[i] = char(i * 7);
    QCOMPARE(::write(w->peer.master(), burst.constData(), size_t(burst.size())),
             ssize_t(burst.size()));
    // The kernel hands a terminal's input over in slices of its line buffer (4096 bytes): a
    // burst takes one line when it is all there at once, more when later slices are late.
    QStringList values;
    QTRY_VERIFY([&] {
        values.clear();
        for (int i = 0; i < w->form->Log->lineCount(); ++i)
            values << w->form->Log->line(i).mid(10).split(u' ', Qt::SkipEmptyParts);
        return values.size() >= burst.size();
    }());
    QCOMPARE(values.size(), burst.size());
    for (int i = 0; i < burst.size(); ++i)
        QCOMPARE(values[i], QString::number(quint8(burst[i])));
}

void MessageExchangeTest::countZeroLogsTheBarePrefix() {
    open();
    w->form->comTriggerAvail(w->form->com, 0);
    QCOMPARE(logLines(), QStringList{"MSG Recv: "});
}

void MessageExchangeTest::sendWhileNotOpenChangesNothing() {
    QString error;
    answerMessageBox(&error);
    QTest::mouseClick(w->form->Button2, Qt::LeftButton);
    QTRY_COMPARE(error, QStringLiteral("ie_NOpen - device not open."));
    QCOMPARE(w->form->Log->text(), QString());
    QVERIFY(!w->form->com->Open());
    QCOMPARE(w->peer.read(1, 100), QByteArray());
}

void MessageExchangeTest::aFullOutputBufferNeverTearsAFrame() {
    open();
    // The far end reads nothing: the line stalls and the output buffer fills.
    int sent = 0;
    bool full = false;
    for (int i = 0; i < 200000 && !full; ++i) {
        w->form->BYTE1->setText(QString::number(i % 256));
        try {
            w->form->Button2Click(w->form->Button2);
            ++sent;
        } catch (const EOutputBufferTooSmall&) {
            full = true;
        }
        if (i % 64 == 0)
            QCoreApplication::processEvents();
    }
    QVERIFY(full);
    QCOMPARE(logLines().size(), sent);
    QCOMPARE(logLines().back().left(10), QStringLiteral("MSG Sent: "));

    // Everything that was logged reaches the far end, whole and in order; nothing else does.
    const QByteArray wire = w->peer.read(6 * sent, 20000);
    QCOMPARE(wire.size(), 6 * sent);
    QCOMPARE(w->peer.read(1, 200), QByteArray());
    for (int k = 0; k < sent; ++k) {
        const auto* f = reinterpret_cast<const unsigned char*>(wire.constData()) + 6 * k;
        QCOMPARE(int(f[0]), k % 256);
        QCOMPARE(int(f[5]), (f[0] + f[1] + f[2] + f[3] + f[4]) % 256);
    }
}

void MessageExchangeTest::bytesAreLoggedWhileAnErrorBoxIsOpen() {
    open();
    QStringList linesWhileOpen;
    whenModalShows<QMessageBox>([&](QMessageBox* box) {
        QVERIFY(w->peer.write(QByteArray::fromHex("0102")));
        QTRY_COMPARE(logLines().size(), 1);
        linesWhileOpen = logLines();
        QTest::keyClick(box, Qt::Key_Return);
    });
    w->form->portnum->setText(QStringLiteral("-5")); // a refused rate: the error box comes
    w->pressOpenPort();
    QCOMPARE(linesWhileOpen, QStringList{"MSG Recv: 1 2 "});
}

void MessageExchangeTest::megabytesArriveByteExactAndInOrder() {
    open();
    QByteArray sent(4 << 20, Qt::Uninitialized);
    QRandomGenerator random(20261222);
    random.fillRange(reinterpret_cast<quint32*>(sent.data()), sent.size() / 4);
    QVERIFY(w->peer.write(sent, 60000));

    // Decode the log as it grows, line by line, without re-reading what was decoded already.
    QByteArray received;
    received.reserve(sent.size());
    int decoded = 0;
    bool malformed = false;
    auto decodeNewLines = [&] {
        for (; decoded < w->form->Log->lineCount(); ++decoded) {
            const QString line = w->form->Log->line(decoded);
            if (!line.startsWith(QStringLiteral("MSG Recv: ")) || !line.endsWith(u' '))
                malformed = true;
            for (const QStringView value :
                 QStringView(line).mid(10).split(u' ', Qt::SkipEmptyParts))
                received.append(char(value.toInt()));
        }
        return malformed || received.size() >= sent.size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(decodeNewLines(), 60000);
    QVERIFY(!malformed);
    QCOMPARE(received.size(), sent.size());
    QVERIFY(received == sent);
}

QTEST_MAIN(MessageExchangeTest)
#include "tst_message_exchange.moc"
