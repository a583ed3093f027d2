#include "DeviceHolder.h"
#include "HandlerGuard.h"
#include "WindowOnPty.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <termios.h>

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
    void portHeldByAnotherProgramEndsTheProgram();
    void closingTheWindowClosesThePort();
    void deviceLossClosesOnceAndReopensWithoutPrompt();
};

namespace {
speed_t speedOf(const PtyPeer& peer) {
    const termios settings = peer.lineSettings();
    return cfgetospeed(&settings);
}
} // namespace

void PortControlTest::firstPressPromptsThenOpensAtTheTypedRate() {
    WindowOnPty w;
    w.form->portnum->setText(QStringLiteral("19200"));
    QStringList entries;
    QString tooltip;
    answerPrompt(true, &entries, &tooltip);
    w.pressOpenPort();
    QCOMPARE(entries, QStringList{QStringLiteral("COM16")});
    QVERIFY2(tooltip.contains(w.peer.linkPath()), qPrintable(tooltip));
    QVERIFY(w.form->com->Open());
    QCOMPARE(w.form->com->ComNumber(), quint16(16));
    QCOMPARE(speedOf(w.peer), speed_t(B19200));
}

void PortControlTest::pressOnAnOpenPortOnlyChangesTheRate() {
    WindowOnPty w;
    answerPrompt(true);
    w.pressOpenPort();
    QVERIFY(w.form->com->Open());
    QCOMPARE(speedOf(w.peer), speed_t(B9600));

    // Same text: nothing happens, nothing is sent, no prompt.
    const unsigned long long before = HandlerGuard::dispatchCount();
    w.pressOpenPort();
    QCOMPARE(HandlerGuard::dispatchCount() - before, 1ull);
    QCOMPARE(w.peer.read(1, 100), QByteArray());

    // Another rate: applied soon after the press, once the frame queued before it has gone.
    QTest::mouseClick(w.form->Button2, Qt::LeftButton);
    w.form->portnum->setText(QStringLiteral("57600"));
    w.pressOpenPort();
    QCOMPARE(w.peer.read(6, 2000), QByteArray::fromHex("800000000080"));
    QTRY_COMPARE(speedOf(w.peer), speed_t(B57600));
    QVERIFY(w.form->com->Open());

    // Text that is no number means 9600.
    w.form->portnum->setText(QStringLiteral("fast"));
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
    QVERIFY(!w.form->com->Open());
    QCOMPARE(w.form->com->ComNumber(), quint16(0));

    // With no port present the list is empty, and OK has nothing to read.
    w.mapPort(QStringLiteral("/nonexistent/ttyUSB5"));
    QStringList entries;
    error.clear();
    answerPrompt(true, &entries);
    answerMessageBox(&error);
    w.pressOpenPort();
    QTRY_COMPARE(error, QStringLiteral("'' is not a valid integer value."));
    QCOMPARE(entries, QStringList());
    QCOMPARE(w.form->com->ComNumber(), quint16(0));
}

void PortControlTest::missingDeviceIsRetriedWithoutThePrompt() {
    WindowOnPty w;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ttyUSB5"));
    w.mapPort(path);
    w.form->com->setComNumber(WindowOnPty::Port); // chosen earlier, since gone
    QString error;
    answerMessageBox(&error);
    w.pressOpenPort();
    QTRY_COMPARE(error, QStringLiteral("ie_BadId - Specified comport doesn't exist."));
    QVERIFY(!w.form->com->Open());
    QCOMPARE(w.form->com->ComNumber(), quint16(16));

    QVERIFY(QFile::link(w.peer.slavePath(), path));
    w.pressOpenPort(); // no prompt is answered: none may come
    QVERIFY(w.form->com->Open());
}

void PortControlTest::refusedRatesLeaveThePortAsItWas() {
    WindowOnPty w;
    w.form->portnum->setText(QStringLiteral("-5"));
    QString error;
    answerPrompt(true);
    answerMessageBox(&error);
    w.pressOpenPort();
    QTRY_VERIFY(!error.isEmpty());
    QVERIFY(!w.form->com->Open());

    w.form->portnum->setText(QStringLiteral("9600"));
    w.pressOpenPort();
    QVERIFY(w.form->com->Open());
    error.clear();
    w.form->portnum->setText(QStringLiteral("-5"));
    answerMessageBox(&error);
    w.pressOpenPort();
    QTRY_VERIFY(!error.isEmpty());
    QVERIFY(w.form->com->Open());
    QCOMPARE(speedOf(w.peer), speed_t(B9600));
    // The stored rate already says -5: the same text again changes nothing and shows nothing.
    const unsigned long long before = HandlerGuard::dispatchCount();
    w.pressOpenPort();
    QCOMPARE(HandlerGuard::dispatchCount() - before, 1ull);
    QVERIFY(w.form->com->Open());
}

void PortControlTest::portHeldByAnotherProgramEndsTheProgram() {
    WindowOnPty w;
    DeviceHolder holder(w.peer.slavePath(), DeviceHolder::Way::Flock);
    QVERIFY(holder.holds());
    QString notice;
    answerPrompt(true);
    answerMessageBox(&notice);
    w.pressOpenPort();
    QCOMPARE(notice, QStringLiteral("Com port already open!"));
    QVERIFY(!w.form->isVisible());
    QVERIFY(!w.form->com->Open());
}

void PortControlTest::closingTheWindowClosesThePort() {
    WindowOnPty w;
    answerPrompt(true);
    w.pressOpenPort();
    QVERIFY(w.form->com->Open());
    QVERIFY(w.form->close());
    QVERIFY(!w.form->com->Open());
    // The device is free again for other programs.
    DeviceHolder other(w.peer.slavePath(), DeviceHolder::Way::Exclusive);
    QVERIFY(other.holds());
}

void PortControlTest::deviceLossClosesOnceAndReopensWithoutPrompt() {
    WindowOnPty w;
    answerPrompt(true);
    w.pressOpenPort();
    QVERIFY(w.form->com->Open());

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
    QVERIFY(!w.form->com->Open());

    PtyPeer back;
    QVERIFY(w.peer.relinkTo(back.slavePath()));
    w.pressOpenPort();
    QVERIFY(w.form->com->Open());
    QTest::mouseClick(w.form->Button2, Qt::LeftButton);
    QCOMPARE(back.read(6), QByteArray::fromHex("800000000080"));
}

QTEST_MAIN(PortControlTest)
#include "tst_port_control.moc"
