// The frame editor's rules on the frame model, as a table: from the start texts, a sequence of
// operator actions; the six texts afterwards and the writes the last action made, in order (the
// nested checksum runs included). Each row runs twice: with an observer that only records, and
// with one that hands every write back as the window's fields do (their change event brings the
// text back): the rules must come out the same.
#include "FrameEditor.h"
#include "LogLine.h"

#include <QTest>

namespace {

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// Gives the texts in the editor's own field order, BYTE1 at index 0, so a table row's list can be
// compared with them directly.
QStringList fieldTexts(const FrameEditor& editor) {
    QStringList texts;
    for (const std::string& field : editor.texts().fields)
        texts << text(field);
    return texts;
}

// "BYTEn=text" an edit of the operator; "row R" or "row R write" a choice in the list with the
// write flag; "arg TEXT" a text typed into the argument field. False for an action it does not
// know.
bool act(FrameEditor& editor, const QString& action) {
    // The digit counts from 1 and Field from 0, so "BYTE3=" is Field(2); a row must name BYTE1 to
    // BYTE6, since the digit is cast as it stands. The text begins behind the equals sign and may
    // be empty or hold blanks.
    if (action.startsWith(QLatin1String("BYTE"))) {
        const int field = action.mid(4, 1).toInt() - 1;
        editor.edit(FrameEditor::Field(field), action.mid(6).toStdString());
    } else if (action.startsWith(QLatin1String("row "))) {
        // "row 0" splits into two words and "row 0 write" into three, so the size is looked at
        // before words[2]. Without the third word the flag is false.
        const QStringList words = action.split(' ');
        editor.instructionRule(words[1].toInt(), words.size() > 2 && words[2] == "write");
    } else if (action.startsWith(QLatin1String("arg "))) {
        // Nothing is trimmed: "arg " hands over an empty text and "arg 12 " keeps its blank, which
        // the rows for those two cases rely on.
        editor.argumentRule(action.mid(4).toStdString());
    } else {
        // rules() turns this into a failure, so a misspelt action cannot pass for one that changes
        // nothing.
        return false;
    }
    return true;
}

// The texts a new editor shows, as the row "at start" checks, and the expected result where a
// sequence ends on the same frame. BYTE6 is 128 because the first five values add up to 128.
QStringList start() {
    return {"128", "0", "0", "0", "0", "128"};
}

} // namespace

// Qt Test runs rules() and whatASendTakes() once for each row that the slot of the same name with
// _data adds, so a new case needs only a new row.
class FrameEditorRulesTest : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void whatASendTakes_data();
    void whatASendTakes();
};

// `writes` holds what the editor itself wrote, not the operator's edit: BYTE1=300 lists only
// BYTE6=44. A field whose text comes out the same is not listed. BYTE6 is the sum of the first
// five values modulo 256.
void FrameEditorRulesTest::rules_data() {
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("writes"); // of the last action

    // Row 22 with the write flag puts 22 + 128 = 150 into BYTE2, and 128 + 150 = 278 leaves 22 in
    // BYTE6. The worked rows add their argument bytes to that 278.
    const QStringList worked = {"row 0 write", "row 22 write"};
    QTest::newRow("at start") << QStringList{} << start() << QStringList{};
    QTest::newRow("write flag ticked")
        << QStringList{"row 0 write"} << QStringList{"128", "128", "0", "0", "0", "0"}
        << QStringList{"BYTE2=128", "BYTE6=0"};
    QTest::newRow("write flag unticked again")
        << QStringList{"row 0 write", "row 0"} << start() << QStringList{"BYTE2=0", "BYTE6=128"};
    QTest::newRow("row 22 in write form")
        << worked << QStringList{"128", "150", "0", "0", "0", "22"}
        << QStringList{"BYTE2=150", "BYTE6=22"};
    QTest::newRow("worked sequence: 1")
        << worked + QStringList{"arg 1"} << QStringList{"128", "150", "1", "0", "0", "23"}
        << QStringList{"BYTE3=1", "BYTE6=23"};
    QTest::newRow("worked sequence: 10")
        << worked + QStringList{"arg 1", "arg 10"}
        << QStringList{"128", "150", "10", "0", "0", "32"} << QStringList{"BYTE3=10", "BYTE6=32"};
    // 1000 is 3 * 256 + 232. The checksum runs after each changed field, so the frame passes
    // through a state of its own: 278 + 232 = 510 gives 254, then 513 gives 1. BYTE5 stays 0 and
    // is not written.
    QTest::newRow("worked sequence: 1000, through 254")
        << worked + QStringList{"arg 1", "arg 10", "arg 100", "arg 1000"}
        << QStringList{"128", "150", "232", "3", "0", "1"}
        << QStringList{"BYTE3=232", "BYTE6=254", "BYTE4=3", "BYTE6=1"};
    QTest::newRow("argument 300") << QStringList{"arg 300"}
                                  << QStringList{"128", "0", "44", "1", "0", "173"}
                                  << QStringList{"BYTE3=44", "BYTE6=172", "BYTE4=1", "BYTE6=173"};
    // The low three bytes of -5 in two's complement are 251, 255 and 255. Three fields change, so
    // the checksum runs three times: 379, 634 and 889 leave 123, 122 and 121.
    QTest::newRow("argument -5") << QStringList{"arg -5"}
                                 << QStringList{"128", "0", "251", "255", "255", "121"}
                                 << QStringList{"BYTE3=251", "BYTE6=123", "BYTE4=255",
                                                "BYTE6=122", "BYTE5=255", "BYTE6=121"};
    QTest::newRow("argument 16777216: bits 24-31 dropped, nothing changes")
        << QStringList{"arg 16777216"} << start() << QStringList{};
    QTest::newRow("argument $FF") << QStringList{"arg $FF"}
                                  << QStringList{"128", "0", "255", "0", "0", "127"}
                                  << QStringList{"BYTE3=255", "BYTE6=127"};
    QTest::newRow("argument xFF") << QStringList{"arg xFF"}
                                  << QStringList{"128", "0", "255", "0", "0", "127"}
                                  << QStringList{"BYTE3=255", "BYTE6=127"};
    QTest::newRow("argument -$1") << QStringList{"arg -$1"}
                                  << QStringList{"128", "0", "255", "255", "255", "125"}
                                  << QStringList{"BYTE3=255", "BYTE6=127", "BYTE4=255",
                                                 "BYTE6=126", "BYTE5=255", "BYTE6=125"};
    // 2147483648 is one more than a signed 32-bit number holds. The 300 before it gives the fields
    // something to clear: with BYTE3 back at 0 the sum is 128 + 1 = 129, with BYTE4 at 0 it is
    // 128.
    QTest::newRow("argument out of range counts as 0")
        << QStringList{"arg 300", "arg 2147483648"} << start()
        << QStringList{"BYTE3=0", "BYTE6=129", "BYTE4=0", "BYTE6=128"};
    QTest::newRow("least argument: its low 24 bits are zero")
        << QStringList{"arg -2147483648"} << start() << QStringList{};
    QTest::newRow("argument cleared")
        << QStringList{"arg 300", "arg "} << start()
        << QStringList{"BYTE3=0", "BYTE6=129", "BYTE4=0", "BYTE6=128"};
    QTest::newRow("argument with a blank after it counts as 0")
        << QStringList{"arg 5", "arg 12 "} << start() << QStringList{"BYTE3=0", "BYTE6=128"};
    QTest::newRow("argument 1.5 counts as 0")
        << QStringList{"arg 5", "arg 1.5"} << start() << QStringList{"BYTE3=0", "BYTE6=128"};
    QTest::newRow("BYTE1 300 counts as 44")
        << QStringList{"BYTE1=300"} << QStringList{"300", "0", "0", "0", "0", "44"}
        << QStringList{"BYTE6=44"};
    QTest::newRow("BYTE1 -5") << QStringList{"BYTE1=-5"}
                              << QStringList{"-5", "0", "0", "0", "0", "251"}
                              << QStringList{"BYTE6=251"};
    QTest::newRow("BYTE1 abc counts as 0")
        << QStringList{"BYTE1=abc"} << QStringList{"abc", "0", "0", "0", "0", "0"}
        << QStringList{"BYTE6=0"};
    // $81 is 129, and 128 + 129 = 257 leaves 1. BYTE2 keeps the form it was typed in.
    QTest::newRow("BYTE2 by hand: the checksum follows")
        << QStringList{"BYTE2=$81"} << QStringList{"128", "$81", "0", "0", "0", "1"}
        << QStringList{"BYTE6=1"};
    // The text changes but its value does not, so the checksum comes out as 128 again and BYTE6 is
    // not written.
    QTest::newRow("an empty BYTE3 counts as 0")
        << QStringList{"BYTE3="} << QStringList{"128", "0", "", "0", "0", "128"} << QStringList{};
    QTest::newRow("the text a field holds: nothing runs")
        << QStringList{"BYTE3=0"} << start() << QStringList{};
    QTest::newRow("BYTE6 typed: drives nothing")
        << QStringList{"BYTE6=abc"} << QStringList{"128", "0", "0", "0", "0", "abc"}
        << QStringList{};
    // 05 has the value BYTE3 already shows as 5, so no field changes and no checksum runs over the
    // typed 99.
    QTest::newRow("BYTE6 typed stays when 5 becomes 05")
        << QStringList{"arg 5", "BYTE6=99", "arg 05"}
        << QStringList{"128", "0", "5", "0", "0", "99"} << QStringList{};
    QTest::newRow("BYTE6 typed goes at the next toggle")
        << QStringList{"arg 5", "BYTE6=99", "row 0 write"}
        << QStringList{"128", "128", "5", "0", "0", "5"} << QStringList{"BYTE2=128", "BYTE6=5"};
    // Unlike an argument that changes nothing, a chosen row runs the checksum even when BYTE2
    // keeps its text: 128 + 5 = 133 replaces what was typed.
    QTest::newRow("the row BYTE2 shows: BYTE2 unwritten, the checksum once")
        << QStringList{"BYTE2=5", "BYTE6=by hand", "row 5"}
        << QStringList{"128", "5", "0", "0", "0", "133"} << QStringList{"BYTE6=133"};
}

void FrameEditorRulesTest::rules() {
    QFETCH(QStringList, actions);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, writes);

    for (const bool echo : {false, true}) {
        // A new editor for each pass, or the second would begin with the texts the first one left.
        FrameEditor editor;
        QStringList written;
        editor.setWriteObserver([&](FrameEditor::Field field, const std::string& value) {
            written << QStringLiteral("BYTE%1=%2").arg(int(field) + 1).arg(text(value));
            // This edit arrives while the editor is still busy with its own write. It must count
            // as the text the field already holds; if it ran the rules again, extra entries would
            // show in `written`.
            if (echo)
                editor.edit(field, value);
        });
        for (const QString& action : actions) {
            // Cleared before each action, so only the last action's writes remain for the
            // comparison.
            written.clear();
            QVERIFY2(act(editor, action), qPrintable("unknown action " + action));
        }
        QCOMPARE(fieldTexts(editor), texts);
        QCOMPARE(written, writes);
    }
}

// The bytes are the low eight bits of the fields' values, while the line repeats their texts. The
// length 6 is given with each literal because a zero byte would otherwise end it.
void FrameEditorRulesTest::whatASendTakes_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");

    QTest::newRow("the start frame")
        << start() << QByteArray("\x80\x00\x00\x00\x00\x80", 6) << "MSG Sent: 128 0 0 0 0 128";
    QTest::newRow("BYTE3 300: its low byte, its text")
        << QStringList{"128", "0", "300", "0", "0", "172"}
        << QByteArray("\x80\x00\x2c\x00\x00\xac", 6) << "MSG Sent: 128 0 300 0 0 172";
    // The 1 is typed, not computed: 0 + 255 would give 255.
    QTest::newRow("abc goes as 0, -1 as 255")
        << QStringList{"abc", "-1", "0", "0", "0", "1"} << QByteArray("\x00\xff\x00\x00\x00\x01", 6)
        << "MSG Sent: abc -1 0 0 0 1";
    QTest::newRow("an empty field: two blanks")
        << QStringList{"128", "0", "", "0", "0", "128"} << QByteArray("\x80\x00\x00\x00\x00\x80", 6)
        << "MSG Sent: 128 0  0 0 128";
    QTest::newRow("a typed checksum goes as typed")
        << QStringList{"128", "0", "0", "0", "0", "$10"}
        << QByteArray("\x80\x00\x00\x00\x00\x10", 6) << "MSG Sent: 128 0 0 0 0 $10";
}

void FrameEditorRulesTest::whatASendTakes() {
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);

    FrameEditor editor;
    // A changed BYTE1 to BYTE5 runs the checksum over BYTE6. In the row with abc and -1, a 1 typed
    // into BYTE6 first would end as 255.
    for (int i = 0; i < texts.size(); ++i) // BYTE6 last: it keeps its text
        editor.edit(FrameEditor::Field(i), texts[i].toStdString());
    QCOMPARE(fieldTexts(editor), texts);
    const CommandFrame frame = editor.texts().bytes();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(frame.bytes.data()), int(frame.bytes.size())),
             bytes);
    QCOMPARE(text(LogLine::sent(editor.texts().views())), line); // what a send logs
}

QTEST_APPLESS_MAIN(FrameEditorRulesTest)
#include "tst_frame_editor_rules.moc"
