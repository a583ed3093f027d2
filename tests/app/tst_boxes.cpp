/*
 * Drives the program's message boxes and checks what they show and what goes on around them. A
 * modal box holds up the call that raises it, so a test first arms whenModalShows with a lambda
 * that copies the box's properties into locals and dismisses it, then makes that call and compares
 * the locals after it returns. Error boxes come from an exception that reaches the handler guard,
 * which logs it as critical and shows its text. The other cases cover the closing full stop, keys
 * that must run no handler, and the ways to dismiss a notice.
 */
#include "ApplicationTitle.h"
#include "ErrorBox.h"
#include "HandlerDispatches.h"
#include "HandlerGuard.h"
#include "ModalWatcher.h"
#include "NoticeBox.h"
#include "WindowDriver.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <stdexcept>

// The error box that the handler guard shows, and the notice box.
class BoxesTest : public QObject {
    Q_OBJECT
private slots:
    void errorTextRule_data();
    void errorTextRule();
    void escapedExceptionShowsTheErrorBoxAndTheProgramGoesOn();
    void nestedFailureEndsOnlyTheNestedHandler();
    void enterPressesOnlyTheFocusedButtonAndEscDoesNothing();
    void noticeBoxIsDismissedEveryWay_data();
    void noticeBoxIsDismissedEveryWay();
};

// The rows fit one rule on the last character: a full stop is added when its code is above that of
// '.' (46). So letters, '5' (53), ':' (58) and '?' (63) get one, while '!' (33), ')' (41), ','
// (44) and a blank (32) do not, and an empty text stays empty.
void BoxesTest::errorTextRule_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Device failed"
                            << "Device failed.";
    QTest::newRow("digit") << "Error 5"
                           << "Error 5.";
    QTest::newRow("colon") << "Reason:"
                           << "Reason:.";
    QTest::newRow("question") << "Why?"
                              << "Why?.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("exclamation") << "Stop!"
                                 << "Stop!";
    QTest::newRow("parenthesis") << "(x)"
                                 << "(x)";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("blank") << "a "
                           << "a ";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("apostrophe") << "'' is not a valid integer value"
                                << "'' is not a valid integer value.";
}

void BoxesTest::errorTextRule() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBox::displayText(message), shown);
}

void BoxesTest::escapedExceptionShowsTheErrorBoxAndTheProgramGoesOn() {
    WindowDriver w;
    QVERIFY(w.showActive());
    w.field(QStringLiteral("BYTE3"))->setFocus();

    QString title, text;
    // The starting values are ones the expected box cannot have, so the comparisons fail if the
    // lambda never runs.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    whenModalShows([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = int(box->buttons().size());
        QTest::keyClick(box, Qt::Key_Enter);
    });
    // "Send message" with the port not open is a handler that fails; the log output names it.
    QTest::ignoreMessage(QtCriticalMsg, "Button2Click failed: ie_NOpen - device not open");
    w.press(QStringLiteral("Button2"));
    QCOMPARE(title, ApplicationTitle::current());
    QCOMPARE(text, QStringLiteral("ie_NOpen - device not open."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, 1);

    // The window goes on working and the focus is back where it was.
    QTRY_COMPARE(w.window()->focusWidget(), w.button(QStringLiteral("Button2")));
    // The key is added after the stored 128, which gives 1281. Its low byte is 1 (1281 - 5 * 256),
    // and with the other bytes at 0 the checksum is 1 as well.
    QTest::keyClicks(w.field(QStringLiteral("BYTE1")), QStringLiteral("1"));
    QCOMPARE(w.text(QStringLiteral("BYTE1")), QStringLiteral("1281"));
    QCOMPARE(w.text(QStringLiteral("BYTE6")), QStringLiteral("1"));
    w.type(QStringLiteral("numinput"), QStringLiteral("1"));
    QCOMPARE(w.text(QStringLiteral("BYTE3")), QStringLiteral("1"));
}

void BoxesTest::nestedFailureEndsOnlyTheNestedHandler() {
    QLineEdit field;
    QStringList trace;
    // setText emits textChanged as a direct call, so without a guard around this slot the
    // exception would unwind through Qt's own code into the outer handler and skip its last step.
    guardedConnect(&field, &QLineEdit::textChanged, &field, "fieldChange",
                   [&](const QString& text) {
                       trace << "nested " + text;
                       throw std::runtime_error("nested failed");
                   });
    QString shown;
    whenModalShows([&](QWidget* modal) {
        shown = qobject_cast<QMessageBox*>(modal)->text();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    QTest::ignoreMessage(QtCriticalMsg, "fieldChange failed: nested failed");
    const bool completed = HandlerGuard::run("outer", [&] {
        trace << "outer before";
        field.setText(QStringLiteral("x"));
        trace << "outer after";
    });
    // The result speaks for the outer handler alone: a failure already dealt with by the nested
    // guard must not turn it false.
    QVERIFY(completed);
    QCOMPARE(trace, (QStringList{"outer before", "nested x", "outer after"}));
    QCOMPARE(shown, QStringLiteral("nested failed."));
}

void BoxesTest::enterPressesOnlyTheFocusedButtonAndEscDoesNothing() {
    WindowDriver w;
    QVERIFY(w.showActive());

    // The window has no default button: Enter in a field presses nothing, Esc closes nothing.
    {
        // The block limits the recorder to these three keys; the press of Button2 further down
        // does dispatch a handler and must not be counted here.
        const HandlerDispatches dispatches;
        QLineEdit* startByte = w.field(QStringLiteral("BYTE1"));
        startByte->setFocus();
        QTest::keyClick(startByte, Qt::Key_Return);
        QTest::keyClick(startByte, Qt::Key_Escape);
        QTest::keyClick(w.window(), Qt::Key_Escape);
        QCOMPARE(dispatches.names(), QStringList{});
    }
    QVERIFY(w.window()->isVisible());

    // Enter on the focused "Send message" presses it (the port is not open: the error box).
    QString shown;
    whenModalShows<QMessageBox>([&](QMessageBox* box) {
        shown = box->text();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QPushButton* send = w.button(QStringLiteral("Button2"));
    send->setFocus();
    QTest::keyClick(send, Qt::Key_Return);
    QCOMPARE(shown, QStringLiteral("ie_NOpen - device not open."));
}

void BoxesTest::noticeBoxIsDismissedEveryWay_data() {
    QTest::addColumn<int>("way");
    QTest::newRow("OK button") << 0;
    QTest::newRow("Enter") << 1;
    QTest::newRow("Esc") << 2;
    QTest::newRow("close button") << 3;
}

void BoxesTest::noticeBoxIsDismissedEveryWay() {
    QFETCH(int, way);
    QString title, text;
    // Starts as true so that the last check cannot pass unless the lambda has looked at the box.
    bool hasIcon = true;
    whenModalShows([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        title = box->windowTitle();
        text = box->text();
        hasIcon = box->icon() != QMessageBox::NoIcon;
        switch (way) {
        case 0:
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            break;
        case 1:
            QTest::keyClick(box, Qt::Key_Return);
            break;
        case 2:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        default:
            box->close();
            break;
        }
    });
    // The way has to close the box for this call to come back, so returning at all is part of the
    // check.
    NoticeBox::show(QStringLiteral("Com port already open!"));
    QCOMPARE(title, ApplicationTitle::current());
    QCOMPARE(text, QStringLiteral("Com port already open!"));
    QVERIFY(!hasIcon);
}

QTEST_MAIN(BoxesTest)
#include "tst_boxes.moc"
