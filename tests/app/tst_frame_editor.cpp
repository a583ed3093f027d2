#include "HandlerGuard.h"
#include "InstructionList.h"
#include "zeltor_CTRL1.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// The frame editor as the operator drives it: real key presses and mouse clicks on the window,
// the fields rewritten by the rules, the checksum always following.
class FrameEditorTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void workedSequenceOneKeyAtATime();
    void argumentTexts_data();
    void argumentTexts();
    void writeFlagToggles();
    void listSelectionByMouseKeyboardAndCode();
    void selectingTheShownRowRaisesNoChangeOnTheInstructionField();
    void fieldWritesRunTheirHandlerOnlyOnChange();
    void checksumFollowsHandEdits_data();
    void checksumFollowsHandEdits();
    void handTypedChecksumStaysUntilTheNextRule();

private:
    QStringList fields() const;
    void typeInto(QLineEdit* field, const QString& text);
    QPoint rowCentre(int row) const;
    std::unique_ptr<TForm1> form;
};

void FrameEditorTest::init() {
    form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
}

void FrameEditorTest::cleanup() {
    form.reset();
}

QStringList FrameEditorTest::fields() const {
    return {form->BYTE1->text(), form->BYTE2->text(), form->BYTE3->text(),
            form->BYTE4->text(), form->BYTE5->text(), form->BYTE6->text()};
}

void FrameEditorTest::typeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    if (!field->text().isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

QPoint FrameEditorTest::rowCentre(int row) const {
    form->ListBox1->scrollToItem(form->ListBox1->item(row));
    return form->ListBox1->visualItemRect(form->ListBox1->item(row)).center();
}

void FrameEditorTest::workedSequenceOneKeyAtATime() {
    QTest::mouseClick(form->writeINST, Qt::LeftButton);
    QVERIFY(form->writeINST->isChecked());
    QCOMPARE(fields(), (QStringList{"128", "128", "0", "0", "0", "0"}));

    QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, rowCentre(22));
    QCOMPARE(form->ListBox1->selectedRow(), 22);
    QCOMPARE(fields(), (QStringList{"128", "150", "0", "0", "0", "22"}));

    QStringList checksums;
    connect(form->BYTE6, &QLineEdit::textChanged, this,
            [&checksums](const QString& text) { checksums << text; });
    form->numinput->setFocus();
    const struct {
        char key;
        QStringList frame;
    } steps[] = {
        {'1', {"128", "150", "1", "0", "0", "23"}},
        {'0', {"128", "150", "10", "0", "0", "32"}},
        {'0', {"128", "150", "100", "0", "0", "122"}},
        {'0', {"128", "150", "232", "3", "0", "1"}},
    };
    for (const auto& step : steps) {
        QTest::keyClick(form->numinput, step.key);
        QCOMPARE(fields(), step.frame);
    }
    QCOMPARE(form->numinput->text(), QStringLiteral("1000"));
    // The checksum passes through 254 between the writes of the low and the second byte.
    QCOMPARE(checksums, (QStringList{"23", "32", "122", "254", "1"}));
}

void FrameEditorTest::argumentTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("bytes3to6");
    QTest::newRow("300") << "300" << QStringList{"44", "1", "0", "173"};
    QTest::newRow("-5") << "-5" << QStringList{"251", "255", "255", "121"};
    QTest::newRow("16777216") << "16777216" << QStringList{"0", "0", "0", "128"};
    QTest::newRow("abc") << "abc" << QStringList{"0", "0", "0", "128"};
    QTest::newRow("trailing blank") << "12 " << QStringList{"0", "0", "0", "128"};
    QTest::newRow("1.5") << "1.5" << QStringList{"0", "0", "0", "128"};
    QTest::newRow("$FF") << "$FF" << QStringList{"255", "0", "0", "127"};
    QTest::newRow("xFF") << "xFF" << QStringList{"255", "0", "0", "127"};
    QTest::newRow("0xff") << "0xff" << QStringList{"255", "0", "0", "127"};
    QTest::newRow("-$1") << "-$1" << QStringList{"255", "255", "255", "125"};
    QTest::newRow("out of range") << "2147483648" << QStringList{"0", "0", "0", "128"};
    QTest::newRow("least") << "-2147483648" << QStringList{"0", "0", "0", "128"};
}

void FrameEditorTest::argumentTexts() {
    QFETCH(QString, text);
    QFETCH(QStringList, bytes3to6);
    typeInto(form->numinput, text);
    QCOMPARE(fields().mid(2), bytes3to6);
    // Clearing the argument gives zero bytes again.
    typeInto(form->numinput, QString());
    QCOMPARE(fields(), (QStringList{"128", "0", "0", "0", "0", "128"}));
}

void FrameEditorTest::writeFlagToggles() {
    form->writeINST->setFocus();
    QTest::keyClick(form->writeINST, Qt::Key_Space);
    QVERIFY(form->writeINST->isChecked());
    QCOMPARE(fields(), (QStringList{"128", "128", "0", "0", "0", "0"}));
    QTest::keyClick(form->writeINST, Qt::Key_Space);
    QVERIFY(!form->writeINST->isChecked());
    QCOMPARE(fields(), (QStringList{"128", "0", "0", "0", "0", "128"}));
    // Setting the tick from code is not a toggle by the operator.
    form->writeINST->setChecked(true);
    QCOMPARE(form->BYTE2->text(), QStringLiteral("0"));
}

void FrameEditorTest::listSelectionByMouseKeyboardAndCode() {
    QSignalSpy byOperator(form->ListBox1, &InstructionList::rowChosen);
    form->ListBox1->setFocus();
    QTest::keyClick(form->ListBox1, Qt::Key_Down);
    QCOMPARE(form->ListBox1->selectedRow(), 1);
    QCOMPARE(form->BYTE2->text(), QStringLiteral("1"));
    QCOMPARE(form->BYTE6->text(), QStringLiteral("129"));
    QTest::keyClick(form->ListBox1, Qt::Key_End);
    QCOMPARE(form->BYTE2->text(), QStringLiteral("23"));
    QTest::keyClick(form->ListBox1, Qt::Key_Up);
    QCOMPARE(form->BYTE2->text(), QStringLiteral("22"));
    QCOMPARE(byOperator.count(), 3);

    QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, rowCentre(5));
    QCOMPARE(form->BYTE2->text(), QStringLiteral("5"));
    // Ctrl+click on the selected row must not leave the list without a selection.
    QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      rowCentre(5));
    QCOMPARE(form->ListBox1->selectedItems().size(), 1);
    QCOMPARE(form->ListBox1->selectedRow(), 5);

    const int chosen = byOperator.count();
    form->ListBox1->selectRow(9);
    QCOMPARE(form->ListBox1->selectedRow(), 9);
    QCOMPARE(byOperator.count(), chosen);
    QCOMPARE(form->BYTE2->text(), QStringLiteral("5"));
}

void FrameEditorTest::selectingTheShownRowRaisesNoChangeOnTheInstructionField() {
    typeInto(form->BYTE2, QStringLiteral("5"));
    QCOMPARE(form->BYTE6->text(), QStringLiteral("133"));
    form->BYTE6->setText(QStringLiteral("by hand"));
    QSignalSpy instructionChanges(form->BYTE2, &QLineEdit::textChanged);
    const unsigned long long before = HandlerGuard::dispatchCount();
    QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, rowCentre(5));
    QCOMPARE(form->ListBox1->selectedRow(), 5);
    QCOMPARE(instructionChanges.count(), 0);
    // Only the list's handler was dispatched; its own call of the checksum rule still ran.
    QCOMPARE(HandlerGuard::dispatchCount() - before, 1ull);
    QCOMPARE(form->BYTE6->text(), QStringLiteral("133"));
}

void FrameEditorTest::fieldWritesRunTheirHandlerOnlyOnChange() {
    const unsigned long long before = HandlerGuard::dispatchCount();
    form->BYTE3->setText(QStringLiteral("0"));
    QCOMPARE(HandlerGuard::dispatchCount(), before);

    form->BYTE3->setText(QStringLiteral("7"));
    // The change handler ran once, nested, before the write returned.
    QCOMPARE(form->BYTE6->text(), QStringLiteral("135"));
    QCOMPARE(HandlerGuard::dispatchCount(), before + 1);

    // The checksum field has no rule, and the port field none either.
    form->BYTE6->setText(QStringLiteral("1"));
    form->portnum->setText(QStringLiteral("19200"));
    QCOMPARE(HandlerGuard::dispatchCount(), before + 1);
}

void FrameEditorTest::checksumFollowsHandEdits_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("checksum");
    QTest::newRow("300 counts as 44") << "300"
                                      << "44";
    QTest::newRow("-5") << "-5"
                        << "251";
    QTest::newRow("abc counts as 0") << "abc"
                                     << "0";
    QTest::newRow("hex") << "$81"
                         << "129";
}

void FrameEditorTest::checksumFollowsHandEdits() {
    QFETCH(QString, start);
    QFETCH(QString, checksum);
    typeInto(form->BYTE1, start);
    QCOMPARE(form->BYTE1->text(), start);
    QCOMPARE(form->BYTE6->text(), checksum);
    // Editing the argument bytes by hand moves nothing back into the list or the argument.
    typeInto(form->BYTE2, QStringLiteral("3"));
    QCOMPARE(form->ListBox1->selectedRow(), 0);
    QCOMPARE(form->numinput->text(), QString());
}

void FrameEditorTest::handTypedChecksumStaysUntilTheNextRule() {
    typeInto(form->numinput, QStringLiteral("5"));
    QCOMPARE(form->BYTE6->text(), QStringLiteral("133"));
    typeInto(form->BYTE6, QStringLiteral("99"));
    // 05 gives the same argument bytes: no field changes, so the typed checksum stays.
    form->numinput->setFocus();
    form->numinput->home(false);
    QTest::keyClick(form->numinput, '0');
    QCOMPARE(form->numinput->text(), QStringLiteral("05"));
    QCOMPARE(form->BYTE6->text(), QStringLiteral("99"));
    // A toggle of the write flag recomputes it.
    QTest::mouseClick(form->writeINST, Qt::LeftButton);
    QCOMPARE(form->BYTE6->text(), QStringLiteral("5"));
}

QTEST_MAIN(FrameEditorTest)
#include "tst_frame_editor.moc"
