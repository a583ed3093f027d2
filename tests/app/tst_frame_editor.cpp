/*
 * Checks how the window's six byte fields follow the instruction list, the write flag and the
 * argument field. The write flag adds 128 to the row number in BYTE2, the argument is split into
 * BYTE3 to BYTE5 with the low byte first, and BYTE6 is the sum of the other five modulo 256. A
 * write that changes a field's text runs its change handler before the write returns, so the tests
 * compare right after each key or click without waiting. Each test function and data row gets a
 * new window from init, so none depends on what another has typed.
 */
#include "HandlerDispatches.h"
#include "InstructionList.h"
#include "WindowDriver.h"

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
    QLineEdit* field(const char* name) const { return w->field(QString::fromLatin1(name)); }
    void typeInto(const char* name, const QString& text) {
        w->type(QString::fromLatin1(name), text);
    }
    QPoint rowCentre(int row) const;
    std::unique_ptr<WindowDriver> w;
    InstructionList* list = nullptr;
    QCheckBox* writeFlag = nullptr;
};

// The pointers to the list and the check box are looked up anew each time, because they belong to
// the window just built and do not outlive it.
void FrameEditorTest::init() {
    w = std::make_unique<WindowDriver>();
    list = w->control<InstructionList>(QStringLiteral("ListBox1"));
    writeFlag = w->control<QCheckBox>(QStringLiteral("writeINST"));
    QVERIFY(w->showActive());
}

// From here until the next init, list and writeFlag point to destroyed controls and must not be
// used.
void FrameEditorTest::cleanup() {
    w.reset();
}

QStringList FrameEditorTest::fields() const {
    QStringList texts;
    for (const char* name : {"BYTE1", "BYTE2", "BYTE3", "BYTE4", "BYTE5", "BYTE6"})
        texts << field(name)->text();
    return texts;
}

// The row is scrolled into view first: visualItemRect is in viewport coordinates, and a click on a
// row outside the visible part would miss it. The result holds until the list scrolls again, so it
// is asked for just before each click.
QPoint FrameEditorTest::rowCentre(int row) const {
    list->scrollToItem(list->item(row));
    return list->visualItemRect(list->item(row)).center();
}

void FrameEditorTest::workedSequenceOneKeyAtATime() {
    // The flag alone makes BYTE2 128, and 128 + 128 = 256 leaves a checksum of 0.
    QTest::mouseClick(writeFlag, Qt::LeftButton);
    QVERIFY(writeFlag->isChecked());
    QCOMPARE(fields(), (QStringList{"128", "128", "0", "0", "0", "0"}));

    // Row 22 with the flag set gives 22 + 128 = 150, and the checksum is 128 + 150 - 256 = 22.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(22));
    QCOMPARE(list->selectedRow(), 22);
    QCOMPARE(fields(), (QStringList{"128", "150", "0", "0", "0", "22"}));

    QStringList checksums;
    // Connected only now, so that the list holds the checksums caused by typing the argument and
    // not those of the flag and the row.
    connect(field("BYTE6"), &QLineEdit::textChanged, this,
            [&checksums](const QString& text) { checksums << text; });
    field("numinput")->setFocus();
    // Each key extends the argument: 1, 10, 100, 1000. The last is 3 * 256 + 232, so BYTE3 is 232
    // and BYTE4 is 3, and the checksum is 128 + 150 + 232 + 3 = 513, less 512, which is 1.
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
        QTest::keyClick(field("numinput"), step.key);
        QCOMPARE(fields(), step.frame);
    }
    QCOMPARE(field("numinput")->text(), QStringLiteral("1000"));
    // The checksum passes through 254 between the writes of the low and the second byte.
    QCOMPARE(checksums, (QStringList{"23", "32", "122", "254", "1"}));
}

void FrameEditorTest::argumentTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("bytes3to6");
    // 300 is 1 * 256 + 44, and 128 + 44 + 1 = 173.
    QTest::newRow("300") << "300" << QStringList{"44", "1", "0", "173"};
    // A negative argument is split as two's complement: -5 ends in the bytes FF FF FB. The sum 128
    // + 251 + 255 + 255 = 889 leaves 121.
    QTest::newRow("-5") << "-5" << QStringList{"251", "255", "255", "121"};
    // This is 2 to the power of 24, the first value whose set bit lies above the three argument
    // bytes, so they all show 0.
    QTest::newRow("16777216") << "16777216" << QStringList{"0", "0", "0", "128"};
    QTest::newRow("abc") << "abc" << QStringList{"0", "0", "0", "128"};
    QTest::newRow("trailing blank") << "12 " << QStringList{"0", "0", "0", "128"};
    QTest::newRow("1.5") << "1.5" << QStringList{"0", "0", "0", "128"};
    QTest::newRow("$FF") << "$FF" << QStringList{"255", "0", "0", "127"};
    QTest::newRow("xFF") << "xFF" << QStringList{"255", "0", "0", "127"};
    QTest::newRow("0xff") << "0xff" << QStringList{"255", "0", "0", "127"};
    QTest::newRow("-$1") << "-$1" << QStringList{"255", "255", "255", "125"};
    // One above the largest signed 32-bit number, so it counts as 0 like a text that is no number.
    // The least number in the next row is valid, but its low three bytes are 0 too.
    QTest::newRow("out of range") << "2147483648" << QStringList{"0", "0", "0", "128"};
    QTest::newRow("least") << "-2147483648" << QStringList{"0", "0", "0", "128"};
}

void FrameEditorTest::argumentTexts() {
    QFETCH(QString, text);
    QFETCH(QStringList, bytes3to6);
    typeInto("numinput", text);
    QCOMPARE(fields().mid(2), bytes3to6);
    // Clearing the argument gives zero bytes again.
    typeInto("numinput", QString());
    QCOMPARE(fields(), (QStringList{"128", "0", "0", "0", "0", "128"}));
}

void FrameEditorTest::writeFlagToggles() {
    writeFlag->setFocus();
    QTest::keyClick(writeFlag, Qt::Key_Space);
    QVERIFY(writeFlag->isChecked());
    QCOMPARE(fields(), (QStringList{"128", "128", "0", "0", "0", "0"}));
    QTest::keyClick(writeFlag, Qt::Key_Space);
    QVERIFY(!writeFlag->isChecked());
    QCOMPARE(fields(), (QStringList{"128", "0", "0", "0", "0", "128"}));
    // Setting the tick from code is not a toggle by the operator.
    writeFlag->setChecked(true);
    // setChecked makes Qt emit toggled but not clicked, so this pins that the rule does not run on
    // every change of the tick.
    QCOMPARE(field("BYTE2")->text(), QStringLiteral("0"));
}

void FrameEditorTest::listSelectionByMouseKeyboardAndCode() {
    QSignalSpy byOperator(list, &InstructionList::rowChosen);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->selectedRow(), 1);
    QCOMPARE(field("BYTE2")->text(), QStringLiteral("1"));
    QCOMPARE(field("BYTE6")->text(), QStringLiteral("129"));
    // End goes to the last row, so this also pins the list's length at 24 rows.
    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(field("BYTE2")->text(), QStringLiteral("23"));
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(field("BYTE2")->text(), QStringLiteral("22"));
    QCOMPARE(byOperator.count(), 3);

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(5));
    QCOMPARE(field("BYTE2")->text(), QStringLiteral("5"));
    // Ctrl+click on the selected row must not leave the list without a selection.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(5));
    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(list->selectedRow(), 5);

    // Taken as the base for the next check, since the clicks above have added to the three counted
    // before. selectRow must leave both this count and BYTE2 alone, so the list then shows row 9
    // while the field still says 5.
    const int chosen = byOperator.count();
    list->selectRow(9);
    QCOMPARE(list->selectedRow(), 9);
    QCOMPARE(byOperator.count(), chosen);
    QCOMPARE(field("BYTE2")->text(), QStringLiteral("5"));
}

void FrameEditorTest::selectingTheShownRowRaisesNoChangeOnTheInstructionField() {
    // Typing the number leaves the list on its first row. The click on row 5 below is then a real
    // change of selection, but writes a text that BYTE2 already has.
    typeInto("BYTE2", QStringLiteral("5"));
    QCOMPARE(field("BYTE6")->text(), QStringLiteral("133"));
    // A text no rule would write, so that 133 coming back proves that the checksum was computed
    // again.
    field("BYTE6")->setText(QStringLiteral("by hand"));
    QSignalSpy instructionChanges(field("BYTE2"), &QLineEdit::textChanged);
    const HandlerDispatches dispatches;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(5));
    QCOMPARE(list->selectedRow(), 5);
    QCOMPARE(instructionChanges.count(), 0);
    // Only the list's handler was dispatched; its own call of the checksum rule still ran.
    QCOMPARE(dispatches.names(), QStringList{"ListBox1Click"});
    QCOMPARE(field("BYTE6")->text(), QStringLiteral("133"));
}

void FrameEditorTest::fieldWritesRunTheirHandlerOnlyOnChange() {
    const HandlerDispatches dispatches;
    // BYTE3 already holds 0, and QLineEdit emits textChanged only when the text differs.
    field("BYTE3")->setText(QStringLiteral("0"));
    QCOMPARE(dispatches.count(), 0ull);

    field("BYTE3")->setText(QStringLiteral("7"));
    // The change handler ran once, nested, before the write returned.
    QCOMPARE(field("BYTE6")->text(), QStringLiteral("135"));
    // The change was made in BYTE3, yet the name is BYTE1Change: the byte fields checked here
    // share a handler registered under that name.
    QCOMPARE(dispatches.names(), QStringList{"BYTE1Change"});

    // The checksum field has no rule, and the port field none either.
    field("BYTE6")->setText(QStringLiteral("1"));
    field("portnum")->setText(QStringLiteral("19200"));
    QCOMPARE(dispatches.names(), QStringList{"BYTE1Change"});
}

// The other bytes are 0 in a new window, so the checksum is simply the low byte of BYTE1: 300 -
// 256 = 44, -5 + 256 = 251, and hexadecimal 81 is 129.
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
    typeInto("BYTE1", start);
    QCOMPARE(field("BYTE1")->text(), start);
    QCOMPARE(field("BYTE6")->text(), checksum);
    // Editing the argument bytes by hand moves nothing back into the list or the argument.
    typeInto("BYTE2", QStringLiteral("3"));
    QCOMPARE(list->selectedRow(), 0);
    QCOMPARE(field("numinput")->text(), QString());
}

void FrameEditorTest::handTypedChecksumStaysUntilTheNextRule() {
    typeInto("numinput", QStringLiteral("5"));
    QCOMPARE(field("BYTE6")->text(), QStringLiteral("133"));
    typeInto("BYTE6", QStringLiteral("99"));
    // 05 gives the same argument bytes: no field changes, so the typed checksum stays.
    field("numinput")->setFocus();
    // The cursor goes to the start so that the key makes 05 and not 50, which would change BYTE3.
    field("numinput")->home(false);
    QTest::keyClick(field("numinput"), '0');
    QCOMPARE(field("numinput")->text(), QStringLiteral("05"));
    QCOMPARE(field("BYTE6")->text(), QStringLiteral("99"));
    // A toggle of the write flag recomputes it.
    QTest::mouseClick(writeFlag, Qt::LeftButton);
    // BYTE2 goes from 0 to 128, and 128 + 128 + 5 = 261 leaves 5.
    QCOMPARE(field("BYTE6")->text(), QStringLiteral("5"));
}

QTEST_MAIN(FrameEditorTest)
#include "tst_frame_editor.moc"
