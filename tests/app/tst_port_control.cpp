#include "DeviceHolder.h"
#include "HandlerDispatches.h"
#include "WindowOnPty.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

// "Open Port" and the close of the window, driven through the real window over a
// pseudo-terminal: the prompt, the rate, and every way an open can fail.
class PortControlTest : public QObject {
    Q_OBJECT
private slots:
    void firstPressPromptsThenOpensAtTheTypedRate();
    void pressOnAnOpenPortOnlyChangesTheRate();
    void cancelAndEmptyListShowTheirErrorsAndPromptAgain();
    void missingDeviceIsRetriedWithoutThePrompt();
    void refusedRatesLeaveThePortAsItWas();
    void portHeldByAnotherProgramEndsTheProgram_data();
    void portHeldByAnotherProgramEndsTheProgram();
    void closingTheWindowClosesThePort();
    void deviceLossClosesOnceAndReopensWithoutPrompt();
};

Q_DECLARE_METATYPE(DeviceHolder::Way)

namespace {

// Collects what is written to standard error while it lives.
class StandardErrorCapture {
public:
    explicit StandardErrorCapture(QByteArray* into)
        : m_into(into) {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        if (m_file.open())
            ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StandardErrorCapture() {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_file.seek(0);
        *m_into = m_file.readAll();
    }

private:
    QByteArray* m_into;
    QTemporaryFile m_file;
    int m_saved = -1;
};

speed_t speedOf(const PtyPeer& peer) {
    const termios settings = peer.lineSettings();
    return cfgetospeed(&settings);
}
} // namespace

void PortControlTest::firstPressPromptsThenOpensAtTheTypedRate() {
    WindowOnPty w;
    w.type(QStringLiteral("portnum"), QStringLiteral("19200"));
    QStringList entries;
    QString tooltip;
    answerPrompt(true, &entries, &tooltip);
    w.pressOpenPort();
    QCOMPARE(entries, QStringList{QStringLiteral("COM16")});
    QVERIFY2(tooltip.contains(w.peer.linkPath()), qPrintable(tooltip));
    QVERIFY(w.port()->Open());
    QCOMPARE(w.port()->ComNumber(), quint16(16));
    QCOMPARE(speedOf(w.peer), speed_t(B19200));
}

void PortControlTest::pressOnAnOpenPortOnlyChangesTheRate() {
    WindowOnPty w;
    answerPrompt(true);
    w.pressOpenPort();
    QVERIFY(w.port()->Open());
    QCOMPARE(speedOf(w.peer), speed_t(B9600));

    // Same text: nothing happens, nothing is sent, no prompt.
    {
        const HandlerDispatches dispatches;
        w.pressOpenPort();
        QCOMPARE(dispatches.names(), QStringList{"Button1Click"});
    }
    QCOMPARE(w.peer.read(1, 100), QByteArray());

    // Another rate: applied soon after the press, once the frame queued before it has gone.
    w.press(QStringLiteral("Button2"));
    w.type(QStringLiteral("portnum"), QStringLiteral("57600"));
    w.pressOpenPort();
    QCOMPARE(w.peer.read(6, 2000), QByteArray::fromHex("800000000080"));
    QTRY_COMPARE(speedOf(w.peer), speed_t(B57600));
    QVERIFY(w.port()->Open());

    // Text that is no number means 9600.
    w.type(QStringLiteral("portnum"), QStringLiteral("fast"));
    w.pressOpenPort();
    QTRY_COMPARE(speedOf(w.peer), speed_t(B9600));
}

void PortControlTest::cancelAndEmptyListShowTheirErrorsAndPromptAgain() {
    WindowOnPty w;
    QString error;
    answerPrompt(false);
    answerMessageBox(&error);
    w.pressOpenPort();
    QTRY_COMPARE(error,
                 QStringLiteral("The ComNumber property of the TSerialPort has not been set."));
    QVERIFY(!w.port()->Open());
    QCOMPARE(w.port()->ComNumber(), quint16(0));

    // With no port present the list is empty, and OK has nothing to read.
    w.mapPort(QStringLiteral("/nonexistent/ttyUSB5"));
    QStringList entries;
    error.clear();
    answerPrompt(true, &entries);
    answerMessageBox(&error);
    w.pressOpenPort();
    QTRY_COMPARE(error, QStringLiteral("'' is not a valid integer value."));
    QCOMPARE(entries, QStringList());
    QCOMPARE(w.port()->ComNumber(), quint16(0));
}

void PortControlTest::missingDeviceIsRetriedWithoutThePrompt() {
    WindowOnPty w;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ttyUSB5"));
    w.mapPort(path);
    w.port()->setComNumber(WindowOnPty::Port); // chosen earlier, since gone
    QString error;
    answerMessageBox(&error);
    w.pressOpenPort();
    QTRY_COMPARE(error, QStringLiteral("ie_BadId - Specified comport doesn't exist."));
    QVERIFY(!w.port()->Open());
    QCOMPARE(w.port()->ComNumber(), quint16(16));

    QVERIFY(QFile::link(w.peer.slavePath(), path));
    w.pressOpenPort(); // no prompt is answered: none may come
    QVERIFY(w.port()->Open());
}

void PortControlTest::refusedRatesLeaveThePortAsItWas() {
    WindowOnPty w;
    w.type(QStringLiteral("portnum"), QStringLiteral("-5"));
    QString error;
    answerPrompt(true);
    answerMessageBox(&error);
    w.pressOpenPort();
    QTRY_VERIFY(!error.isEmpty());
    QVERIFY(!w.port()->Open());

    w.type(QStringLiteral("portnum"), QStringLiteral("9600"));
    w.pressOpenPort();
    QVERIFY(w.port()->Open());
    error.clear();
    w.type(QStringLiteral("portnum"), QStringLiteral("-5"));
    answerMessageBox(&error);
    w.pressOpenPort();
    QTRY_VERIFY(!error.isEmpty());
    QVERIFY(w.port()->Open());
    QCOMPARE(speedOf(w.peer), speed_t(B9600));
    // The stored rate already says -5: the same text again changes nothing and shows nothing.
    const HandlerDispatches dispatches;
    w.pressOpenPort();
    QCOMPARE(dispatches.names(), QStringList{"Button1Click"});
    QVERIFY(w.port()->Open());
}

void PortControlTest::portHeldByAnotherProgramEndsTheProgram_data() {
    QTest::addColumn<DeviceHolder::Way>("way");
    QTest::addColumn<QString>("how"); // as the line on standard error says it
    QTest::newRow("flock") << DeviceHolder::Way::Flock
                           << QStringLiteral("which holds a flock on the device");
    // Two readers would split the bytes between them.
    QTest::newRow("a reader without a lock")
        << DeviceHolder::Way::Open << QStringLiteral("which has the device open without a lock");
}

void PortControlTest::portHeldByAnotherProgramEndsTheProgram() {
    QFETCH(DeviceHolder::Way, way);
    QFETCH(QString, how);
    WindowOnPty w;
    DeviceHolder holder(w.peer.slavePath(), way);
    QVERIFY(holder.holds());
    QString notice;
    answerPrompt(true);
    answerMessageBox(&notice);
    QByteArray said;
    {
        const StandardErrorCapture capture(&said);
        w.pressOpenPort();
    }
    QCOMPARE(notice, QStringLiteral("Com port already open!"));
    QVERIFY(!w.window()->isVisible());
    QVERIFY(!w.port()->Open());
    // One line on standard error names the holder and how it holds the device.
    const QString line = QString::fromLocal8Bit(said).trimmed();
    QVERIFY2(!line.contains(QLatin1Char('\n')), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("process %1 (").arg(holder.pid())), qPrintable(line));
    QVERIFY2(line.endsWith(how), qPrintable(line));
}

void PortControlTest::closingTheWindowClosesThePort() {
    WindowOnPty w;
    answerPrompt(true);
    w.pressOpenPort();
    QVERIFY(w.port()->Open());
    QVERIFY(w.window()->close());
    QVERIFY(!w.port()->Open());
    // The device is free again for other programs.
    DeviceHolder other(w.peer.slavePath(), DeviceHolder::Way::Exclusive);
    QVERIFY(other.holds());
}

void PortControlTest::deviceLossClosesOnceAndReopensWithoutPrompt() {
    WindowOnPty w;
    answerPrompt(true);
    w.pressOpenPort();
    QVERIFY(w.port()->Open());

    // Every error box is answered and counted; only one may come.
    QStringList errors;
    std::function<void()> watch = [&] {
        whenModalShows<QMessageBox>(
            [&](QMessageBox* box) {
                errors << box->text();
                QTest::keyClick(box, Qt::Key_Return);
                watch();
            },
            1000);
    };
    watch();
    w.peer.closeMaster();
    QTRY_COMPARE(errors.size(), 1);
    QTest::qWait(300);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QStringLiteral("COM16")), qPrintable(errors[0]));
    QVERIFY(!w.port()->Open());

    PtyPeer back;
    QVERIFY(w.peer.relinkTo(back.slavePath()));
    w.pressOpenPort();
    // Any box the reopen raised is in `errors` too.
    QVERIFY2(w.port()->Open(), qPrintable(errors.join(QStringLiteral(" | "))));
    w.press(QStringLiteral("Button2"));
    QCOMPARE(back.read(6), QByteArray::fromHex("800000000080"));
}

QTEST_MAIN(PortControlTest)
#include "tst_port_control.moc"
