// The port prompt, driven as an operator would: clicks and keys on the real dialog.
#include "MappedPortDirectory.h"
#include "ModalWatcher.h"
#include "PtyPeer.h"
#include "SerialExceptions.h"
#include "TPortSelectForm.h"
#include "TestPorts.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <functional>

namespace {

enum class Answer { OkClick, EnterKey, CancelClick, EscapeKey, CloseBox };

// Acts on the prompt once it is up (it runs its own modal loop inside setOpen).
void whenPromptShows(const std::function<void(TPortSelectForm*)>& act) {
    // Has to be called before the prompt is opened: opening blocks until an answer comes, so the
    // action must be waiting already.
    whenModalShows<TPortSelectForm>(act);
}

void answer(TPortSelectForm* form, Answer how) {
    switch (how) {
    case Answer::OkClick:
        QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("OkBtn")), Qt::LeftButton);
        break;
    // Sent to the form and not to a button, so it relies on OK being the default button, which
    // formAsStored() checks.
    case Answer::EnterKey:
        QTest::keyClick(form, Qt::Key_Return);
        break;
    case Answer::CancelClick:
        QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("AbortBtn")),
                          Qt::LeftButton);
        break;
    case Answer::EscapeKey:
        QTest::keyClick(form, Qt::Key_Escape);
        break;
    case Answer::CloseBox:
        form->close();
        break;
    }
}

// What the port list held while the prompt was up, copied by look() because the tests compare it
// after the dialog has closed.
struct Seen {
    QStringList entries;
    QStringList toolTips;
    // A combo box without a selection reports -1, so -2 is left for a prompt that was not looked
    // at or had no list.
    int current = -2;
};

Seen look(TPortSelectForm* form) {
    Seen seen;
    auto* box = form->findChild<QComboBox*>(QStringLiteral("PortsComboBox"));
    if (!box)
        return seen;
    for (int i = 0; i < box->count(); ++i) {
        seen.entries.append(box->itemText(i));
        seen.toolTips.append(box->itemData(i, Qt::ToolTipRole).toString());
    }
    seen.current = box->currentIndex();
    return seen;
}

} // namespace

// Lets addColumn() and QFETCH carry an Answer. It must stand at global scope, so it comes after
// the unnamed namespace.
Q_DECLARE_METATYPE(Answer)

class PromptTest : public QObject {
    Q_OBJECT
private slots:
    void formAsStored();
    void answers_data();
    void answers();
    void okOnEmptyListIsNotANumber();
    void listIsBuiltAnewEachTime();
};

// Examines the dialog without choosePort() and its modal loop, so nothing has to answer it.
void PromptTest::formAsStored() {
    TPortSelectForm form;
    form.setPorts({PortEntry{3, QStringLiteral("/dev/ttyS2"), {}, {}}});
    QCOMPARE(form.windowTitle(), QStringLiteral("Select Port"));
    // The stored size, or larger where the font in use needs room: no text may be cut.
    QVERIFY(form.width() >= 220 && form.height() >= 131);
    // Either the stored width or exactly the size hint, so a form that grew for another reason
    // fails.
    QVERIFY(form.width() == 220 || form.width() == form.sizeHint().width());
    // Equal limits mean that the user cannot resize the dialog.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    form.show();
    for (const QLabel* label : form.findChildren<QLabel*>())
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(form.windowFlags() & Qt::WindowMinMaxButtonsHint));

    auto* ok = form.findChild<QPushButton*>(QStringLiteral("OkBtn"));
    auto* cancel = form.findChild<QPushButton*>(QStringLiteral("AbortBtn"));
    auto* box = form.findChild<QComboBox*>(QStringLiteral("PortsComboBox"));
    QVERIFY(ok && cancel && box);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QVERIFY(ok->isDefault());
    QVERIFY(!box->isEditable());

    form.show();
    QVERIFY(ok->geometry().center().x() < cancel->geometry().center().x());
    QVERIFY(box->geometry().bottom() < ok->geometry().top());
    QStringList notice;
    // Geometry is relative to the parent, so the frame around a label is compared with the list,
    // not the label itself. The cast gives null when the parent is no QFrame.
    for (QLabel* label : form.findChildren<QLabel*>()) {
        auto* frame = qobject_cast<QFrame*>(label->parentWidget());
        QVERIFY(frame && frame != static_cast<QWidget*>(&form) &&
                frame->frameShadow() == QFrame::Sunken);
        QVERIFY(frame->geometry().bottom() < box->geometry().top());
        notice.append(label->text());
    }
    QCOMPARE(notice, (QStringList{QStringLiteral("The configured serial port is not valid."),
                                  QStringLiteral("Please choose another port.")}));
}

void PromptTest::answers_data() {
    QTest::addColumn<Answer>("how");
    QTest::addColumn<bool>("chooses");
    QTest::newRow("OK button") << Answer::OkClick << true;
    QTest::newRow("Enter key") << Answer::EnterKey << true;
    QTest::newRow("Cancel button") << Answer::CancelClick << false;
    QTest::newRow("Escape key") << Answer::EscapeKey << false;
    QTest::newRow("close box") << Answer::CloseBox << false;
}

// Ends the prompt in the way the row names. Choosing takes the preselected first entry, COM12;
// giving up must throw and leave the port closed and its number at 0.
void PromptTest::answers() {
    QFETCH(Answer, how);
    QFETCH(bool, chooses);

    PtyPeer first;
    PtyPeer second;
    QVERIFY(first.isOpen() && second.isOpen());
    auto port = portFor(first);
    // Number 45 leads to a path that does not exist, so the list must leave it out. Number 12 goes
    // through a link, 40 straight to its device.
    port->setPortDirectory(std::make_shared<MappedPortDirectory>(
        std::map<quint16, QString>{{12, first.linkPath()},
                                   {40, second.slavePath()},
                                   {45, QStringLiteral("/nonexistent/ttyACM14")}}));
    // 0 means that no port is chosen yet; with a number set, the open would not ask.
    port->setComNumber(0);
    port->setPromptForPort(true);
    port->setPortPrompt([](const QList<PortEntry>& ports) {
        return TPortSelectForm::choosePort(ports, nullptr); // the real dialog
    });

    Seen seen;
    // Runs inside setOpen() below, while the captured locals are still alive. It looks first,
    // since the answer closes the form.
    whenPromptShows([&](TPortSelectForm* form) {
        seen = look(form);
        answer(form, how);
    });
    if (chooses) {
        port->setOpen(true);
        QVERIFY(port->Open());
        QCOMPARE(port->ComNumber(), quint16(12));
    } else {
        QVERIFY_THROWS_EXCEPTION(ENoPortSelected, port->setOpen(true));
        QVERIFY(!port->Open());
        QCOMPARE(port->ComNumber(), quint16(0));
    }
    QCOMPARE(seen.entries, (QStringList{QStringLiteral("COM12"), QStringLiteral("COM40")}));
    QCOMPARE(seen.current, 0);
    QVERIFY(seen.toolTips.value(0).contains(first.linkPath()));
    QVERIFY(seen.toolTips.value(1).contains(second.slavePath()));
}

// With no device present the list is empty. OK then tries to read a number from empty text, so a
// conversion error comes instead of the ENoPortSelected of a cancelled prompt.
void PromptTest::okOnEmptyListIsNotANumber() {
    PtyPeer peer;
    auto port = portFor(peer);
    port->setPortDirectory(std::make_shared<MappedPortDirectory>(
        std::map<quint16, QString>{{11, QStringLiteral("/nonexistent/ttyUSB0")}}));
    port->setComNumber(0);
    port->setPromptForPort(true);
    port->setPortPrompt(
        [](const QList<PortEntry>& ports) { return TPortSelectForm::choosePort(ports, nullptr); });

    Seen seen;
    whenPromptShows([&](TPortSelectForm* form) {
        seen = look(form);
        answer(form, Answer::OkClick);
    });
    // Caught by hand because the message is checked as well as the type.
    try {
        port->setOpen(true);
        QFAIL("OK on an empty list chose a port");
    } catch (const EConvertError& e) {
        QCOMPARE(QString::fromStdString(e.message()),
                 QStringLiteral("'' is not a valid integer value"));
    }
    QVERIFY(seen.entries.isEmpty());
    QCOMPARE(port->ComNumber(), quint16(0));
    QVERIFY(!port->Open());
}

// Shows two prompts in a row with different lists: the second must hold COM31 alone, with nothing
// left of COM1 and COM11. No port is opened, so the devices need not exist.
void PromptTest::listIsBuiltAnewEachTime() {
    const QList<PortEntry> lists[] = {
        {PortEntry{1, QStringLiteral("/dev/ttyS0"), {}, {}},
         PortEntry{11, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("CP2102 USB to UART"),
                   QStringLiteral("Silicon Labs")}},
        {PortEntry{31, QStringLiteral("/dev/ttyACM0"), {}, {}}},
    };
    QList<Seen> seen;
    QList<std::optional<quint16>> chosen;
    for (const QList<PortEntry>& ports : lists) {
        // One call serves one prompt, so each round arranges its own answer.
        whenPromptShows([&](TPortSelectForm* form) {
            seen.append(look(form));
            answer(form, Answer::OkClick);
        });
        chosen.append(TPortSelectForm::choosePort(ports, nullptr));
    }
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].entries, (QStringList{QStringLiteral("COM1"), QStringLiteral("COM11")}));
    QCOMPARE(seen[1].entries, QStringList{QStringLiteral("COM31")});
    QCOMPARE(seen[1].current, 0);
    // OK takes the preselected first entry, so the first round gives 1 and not 11.
    QVERIFY(chosen == (QList<std::optional<quint16>>{quint16(1), quint16(31)}));
    // COM11 is the entry with a description and a maker, and its tooltip has to show both besides
    // the path.
    const QString adapter = seen[0].toolTips[1];
    QVERIFY(adapter.contains(QLatin1String("/dev/ttyUSB0")));
    QVERIFY(adapter.contains(QLatin1String("CP2102 USB to UART")));
    QVERIFY(adapter.contains(QLatin1String("Silicon Labs")));
}

QTEST_MAIN(PromptTest)
#include "tst_port_prompt.moc"
