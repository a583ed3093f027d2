// The window on a COM port under Windows: the real prompt, the system's list of ports, the
// exchange with a device, a rate change, a port number the system does not have. Run by
// wine_serial.py, which plays the device (an echo) on the port numbered ZELTOR_TEST_COM and
// watches the line's rate.
#include "ApplicationTitle.h"
#include "ModalWatcher.h"
#include "RateChanging.h"
#include "SerialExceptions.h"
#include "SerialLine.h"
#include "TPortSelectForm.h"
#include "TSerialPort.h"
#include "Win32Calls.h"
#include "WindowDriver.h"

#include <QComboBox>
#include <QIODevice>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

quint16 testPort() {
    return quint16(qEnvironmentVariableIntValue("ZELTOR_TEST_COM"));
}

// Every value of the log's "MSG Recv: " lines, in order, whatever their grouping.
QString receivedValues(const QStringList& lines) {
    QStringList values;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("MSG Recv: ")))
            values += line.mid(10).split(u' ', Qt::SkipEmptyParts);
    }
    return values.join(u' ');
}

} // namespace

class WindowsExchangeTest : public QObject {
    Q_OBJECT
private slots:
    void exchangeThroughThePrompt();
    void aPortTheSystemDoesNotHave();
    void aDriverThatRefusesTheQueueSizesStillServes();
    void titleFromTheExeName();
};

void WindowsExchangeTest::exchangeThroughThePrompt() {
    const quint16 port = testPort();
    if (port == 0)
        QFAIL("no device: run through wine_serial.py, which plays it and sets ZELTOR_TEST_COM");
    WindowDriver window;
    QVERIFY(window.showActive());
    window.type(QStringLiteral("portnum"), QStringLiteral("19200"));

    // The prompt lists the system's ports in ascending order, none beyond 50; the operator
    // picks ours.
    QStringList entries;
    whenModalShows<TPortSelectForm>([&](QWidget* prompt) {
        auto* combo = prompt->findChild<QComboBox*>(QStringLiteral("PortsComboBox"));
        for (int i = 0; i < combo->count(); ++i)
            entries << combo->itemText(i);
        combo->setCurrentIndex(combo->findText(QStringLiteral("COM%1").arg(port)));
        QTest::mouseClick(prompt->findChild<QPushButton*>(QStringLiteral("OkBtn")), Qt::LeftButton);
    });
    QString error;
    QVERIFY2(window.pressOpenPortAnsweringErrors(&error), qPrintable(error));
    QVERIFY2(entries.contains(QStringLiteral("COM%1").arg(port)), qPrintable(entries.join(u',')));
    int previous = 0;
    for (const QString& entry : std::as_const(entries)) {
        const int number = entry.mid(3).toInt();
        QVERIFY2(number > previous && number <= 50, qPrintable(entries.join(u',')));
        previous = number;
    }
    QCOMPARE(window.port()->ComNumber(), port);
    QCOMPARE(window.port()->Baud(), 19200);

    window.press(QStringLiteral("Button2"));
    QCOMPARE(window.logLines().value(0), QStringLiteral("MSG Sent: 128 0 0 0 0 128"));
    QTRY_COMPARE_WITH_TIMEOUT(receivedValues(window.logLines()), QStringLiteral("128 0 0 0 0 128"),
                              10000);

    // A new rate on the open port: the frame sent after it leaves at the new rate, and its echo
    // comes back (the harness sees the rate on the line).
    window.type(QStringLiteral("portnum"), QStringLiteral("38400"));
    window.press(QStringLiteral("Button1"));
    QTRY_VERIFY_WITH_TIMEOUT(!changingRate(*window.port()), 5000);
    window.type(QStringLiteral("numinput"), QStringLiteral("1000"));
    window.press(QStringLiteral("Button2"));
    QTRY_COMPARE_WITH_TIMEOUT(receivedValues(window.logLines()),
                              QStringLiteral("128 0 0 0 0 128 128 0 232 3 0 107"), 10000);

    window.window()->close(); // FormClose closes the port
    QVERIFY(!window.port()->Open());
}

void WindowsExchangeTest::aPortTheSystemDoesNotHave() {
    // The line itself: the system answers error 2 (file not found) for the device.
    const std::unique_ptr<SerialLine> line = SerialLine::make();
    QVERIFY(!line->open(QStringLiteral("\\\\.\\COM30"), 9600));
    QCOMPARE(line->refusal(), SerialLine::Refusal::NotFound);
    QCOMPARE(line->hostError().description, QStringLiteral("File not found"));

    // The window: the error box shows the EBadId text, and the port stays chosen and closed.
    WindowDriver window;
    QVERIFY(window.showActive());
    window.choosePort(30);
    QString error;
    QVERIFY(!window.pressOpenPortAnsweringErrors(&error));
    QCOMPARE(error, QStringLiteral("ie_BadId - Specified comport doesn't exist."));
    QCOMPARE(window.port()->ComNumber(), quint16(30));
    QVERIFY(!window.port()->Open());
}

// Some virtual COM drivers refuse SetupComm: the queue sizes are a wish, the port opens and
// exchanges all the same (the driver's refusal made in a fake of that one call).
void WindowsExchangeTest::aDriverThatRefusesTheQueueSizesStillServes() {
    const quint16 port = testPort();
    if (port == 0)
        QFAIL("no device: run through wine_serial.py, which plays it and sets ZELTOR_TEST_COM");
    struct RefusingQueues : Win32Calls {
        int refused = 0;
        BOOL setupComm(HANDLE, DWORD, DWORD) override {
            ++refused;
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    } calls;
    const Win32Calls::Replacement replacement(calls);
    const std::unique_ptr<SerialLine> line = SerialLine::make();
    QVERIFY2(line->open(QStringLiteral("\\\\.\\COM%1").arg(port), 19200),
             qPrintable(line->hostError().description));
    QCOMPARE(calls.refused, 1);
    const QByteArray frame("\x80\x00\x00\x00\x00\x80", 6);
    QCOMPARE(line->io()->write(frame), qint64(6));
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += line->io()->readAll()).size() >= 6, 10000);
    QCOMPARE(echoed.left(6), frame);
    line->close();
}

void WindowsExchangeTest::titleFromTheExeName() {
    // This program is tst_windows_exchange.exe: cut at the first ".", every character after the
    // first lowered.
    QVERIFY(QCoreApplication::applicationFilePath().endsWith(QLatin1String(".exe")));
    QCOMPARE(ApplicationTitle::current(), QStringLiteral("tst_windows_exchange"));
}

QTEST_MAIN(WindowsExchangeTest)
#include "tst_windows_exchange.moc"
