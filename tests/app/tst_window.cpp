/*
 * Tests the main window from the outside: stored texts, geometry, stacking, tab order, maximising,
 * log, accessibility and shutdown, plus the rule that turns an executable path into a title. Qt
 * Test calls init() before and cleanup() after each test function and each data row, so no test
 * inherits window state from another. Between the two, the tests reach the window through the
 * shared driver, look controls up by object name, and read from the dispatch recorder which
 * handlers have run. The recorder has to exist before the window is built, or the creation handler
 * would go unrecorded.
 */
#include "ApplicationTitle.h"
#include "HandlerDispatches.h"
#include "InstructionList.h"
#include "LogLines.h"
#include "LogView.h"
#include "LogViewProbe.h"
#include "TSerialPort.h"
#include "WindowDriver.h"
#include "zeltor_CTRL1.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

// The window as the operator first sees it: controls, texts, places, focus, and how it ends.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startsWithStoredTextsAndNoHandlerRun();
    void controlsStandAtTheirPlaces();
    void shapesLieBeneathTheControls();
    void tabVisitsTheSequenceBothWays();
    void maximisingLeavesEveryControlPut();
    void logAppendsLinesAtTheEnd();
    void everyControlHasASpokenNameAndDescription();
    void closingRunsTheCloseHandlerAndEndsTheLoopWithZero();
    void applicationTitle_data();
    void applicationTitle();

private:
    QWidget* control(const char* name) const { return w->control(QString::fromLatin1(name)); }
    // Needs its type spelled out, as in control<QCheckBox>("writeINST"), because Control cannot be
    // deduced from the argument; a plain control("...") therefore picks the QWidget* overload
    // above.
    template <typename Control> Control* control(const char* name) const {
        return w->control<Control>(QString::fromLatin1(name));
    }
    std::unique_ptr<WindowDriver> w;
    // Borrowed from the driver and only meaningful between init() and cleanup().
    QWidget* form = nullptr;
    std::unique_ptr<HandlerDispatches> dispatches;
};

// The recorder comes first so that it already listens while the driver builds the window;
// startsWithStoredTextsAndNoHandlerRun() relies on finding FormCreate in its list.
void WindowTest::init() {
    dispatches = std::make_unique<HandlerDispatches>();
    w = std::make_unique<WindowDriver>();
    form = w->window();
}

// Takes things down in the reverse order of init(): the window goes while the recorder still
// exists, and form is cleared because it would otherwise point at the window just given up.
void WindowTest::cleanup() {
    w.reset();
    form = nullptr;
    dispatches.reset();
}

void WindowTest::startsWithStoredTextsAndNoHandlerRun() {
    // Only the creation handler ran: putting the stored texts in place raised nothing.
    QCOMPARE(dispatches->names(), QStringList{"FormCreate"});
    QCOMPARE(Form1, form);
    QCOMPARE(form->windowTitle(), QStringLiteral("ZELTOR TAV Controller"));
    // What each control shows; the frame fields read 128 0 0 0 0 128 from left to right.
    const struct {
        const char* name;
        const char* text;
    } shown[] = {
        {"BYTE6", "128"},
        {"BYTE5", "0"},
        {"BYTE4", "0"},
        {"BYTE3", "0"},
        {"BYTE2", "0"},
        {"BYTE1", "128"},
        {"portnum", "9600"},
        {"numinput", ""},
        {"Button1", "Open Port"},
        {"Button2", "Send message"},
        {"writeINST", "Write INST"},
        {"Label1", "MSB"},
        {"Label2", "LSB"},
        {"Label3", "Baud:"},
    };
    // Reading the "text" property lets one loop serve fields, buttons and labels without casts.
    // The loop variable hides the member control(), which is why the lookup goes through w.
    for (const auto& control : shown)
        QCOMPARE(w->control(QString::fromLatin1(control.name))->property("text").toString(),
                 QString::fromLatin1(control.text));
    auto* list = control<InstructionList>("ListBox1");
    QCOMPARE(list->count(), 24);
    QCOMPARE(list->selectedRow(), 0);
    // Rows count from 0, so this is the last but one of the 24. The two trailing spaces belong to
    // the stored text.
    QCOMPARE(list->item(22)->text(), QStringLiteral("INST_MOVE_ABSOLUTE 22  "));
    QVERIFY(!control<QCheckBox>("writeINST")->isChecked());
    QCOMPARE(LogViewProbe(w->log()).text(), QString());
    QVERIFY(!w->port()->Open());
    QCOMPARE(w->port()->Baud(), 9600);
    QCOMPARE(w->port()->ComNumber(), quint16(0));
    QVERIFY(!w->port()->AutoOpen());
    QCOMPARE(form->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form->font().pointSize(), 8);
    QVERIFY(!form->windowIcon().isNull());

    // The focus widget is only defined once the window is active, so the focus check has to follow
    // this wait.
    QVERIFY(w->showActive());
    QCOMPARE(QApplication::focusWidget(), control("Button1"));
    QCOMPARE(form->size(), QSize(586, 318));
    // The position is that of the outer frame, while size() above measures the client area without
    // it.
    QCOMPARE(form->frameGeometry().topLeft(), QPoint(185, 110));
}

void WindowTest::controlsStandAtTheirPlaces() {
    // Places within the client area, sizes outer; labels take the size of their text, and the
    // argument field counts from the panel's inner area.
    const struct {
        const char* name;
        QRect stored;
    } places[] = {
        {"Label1", {32, 64, 0, 0}},     {"Label2", {528, 64, 0, 0}},
        {"Label3", {32, 2, 0, 0}},      {"Shape1", {432, 48, 9, 57}},
        {"Shape2", {304, 48, 9, 57}},   {"Shape3", {240, 48, 9, 57}},
        {"Shape4", {176, 48, 9, 57}},   {"Button1", {136, 0, 75, 25}},
        {"portnum", {64, 0, 65, 21}},   {"BYTE6", {8, 32, 89, 21}},
        {"BYTE5", {104, 32, 89, 21}},   {"BYTE4", {200, 32, 89, 21}},
        {"BYTE3", {296, 32, 89, 21}},   {"BYTE2", {392, 32, 89, 21}},
        {"BYTE1", {488, 32, 89, 21}},   {"ListBox1", {344, 104, 225, 201}},
        {"Button2", {8, 104, 97, 41}},  {"writeINST", {344, 80, 81, 17}},
        {"Log", {8, 152, 321, 153}},    {"Panel1", {160, 88, 169, 49}},
        {"numinput", {16, 8, 137, 21}},
    };
    auto* panel = control<QFrame>("Panel1");
    for (const auto& place : places) {
        QWidget* c = control(place.name);
        // Wrapped in QByteArray so that the characters are compared; == on two const char* would
        // compare addresses.
        const bool inPanel = QByteArray(place.name) == "numinput";
        QCOMPARE(c->parentWidget(), inPanel ? static_cast<QWidget*>(panel) : form);
        const QPoint origin = inPanel ? panel->contentsRect().topLeft() : QPoint();
        // For numinput the stored (16, 8) is added to the corner of the panel's contents: were the
        // panel's frame 2 pixels wide, the expected position would be (18, 10). For the other
        // controls the origin is (0, 0).
        QCOMPARE(c->pos(), origin + place.stored.topLeft());
        // A stored width of 0 marks a label without a fixed size, such as Label1 with {32, 64, 0,
        // 0}; it is held against its own size hint instead.
        if (place.stored.width() > 0)
            QCOMPARE(c->size(), place.stored.size());
        else
            QCOMPARE(c->size(), c->sizeHint());
    }
}

void WindowTest::shapesLieBeneathTheControls() {
    // Qt keeps sibling widgets in stacking order in this list, so a smaller index means further
    // down. The order matters where they overlap: Shape1 covers y 48 to 104, which meets BYTE2 (y
    // 32 to 52) and the top row of ListBox1 (y 104).
    const QObjectList& stack = form->children(); // bottom to top
    for (const char* shape : {"Shape1", "Shape2", "Shape3", "Shape4"}) {
        for (const char* above : {"BYTE2", "ListBox1", "Panel1", "BYTE5"})
            QVERIFY(stack.indexOf(control(shape)) < stack.indexOf(control(above)));
        // A click on the part of a shape that shows goes to the window, not to the shape.
        QVERIFY(control(shape)->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
}

void WindowTest::tabVisitsTheSequenceBothWays() {
    QVERIFY(w->showActive());
    const char* sequence[] = {"Button1",   "portnum", "BYTE6",   "BYTE5",    "BYTE4",
                              "BYTE3",     "BYTE2",   "BYTE1",   "ListBox1", "Button2",
                              "writeINST", "Log",     "numinput"};
    const int n = int(std::size(sequence));
    // Starts from Button1, which has the focus after activation. With 13 entries, i = 13 gives
    // index 0, so the last Tab must wrap from numinput back to Button1.
    for (int i = 1; i <= n; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), control(sequence[i % n]));
    }
    // The walk back begins on Button1, so the first step must wrap to numinput (index 12). It ends
    // on Button1 again, which the single Tab after the loop depends on.
    for (int i = n - 1; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), control(sequence[i]));
    }
    // Entering a field by keyboard selects its whole text.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), control("portnum"));
    QCOMPARE(w->field(QStringLiteral("portnum"))->selectedText(), QStringLiteral("9600"));
}

void WindowTest::maximisingLeavesEveryControlPut() {
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    // Only direct children are recorded; numinput sits in the panel, and its geometry is relative
    // to that.
    QHash<QWidget*, QRect> before;
    for (QWidget* child : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        before.insert(child, child->geometry());
    form->showMaximized();
    QTRY_VERIFY(form->isMaximized());
    // Leaves time for a late resize or a fall back to normal to arrive, so that the state checked
    // next is the lasting one.
    QTest::qWait(250);
    QVERIFY(form->isMaximized());
    QVERIFY(form->width() > 586);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(it.key()->geometry(), it.value());

    // Back to normal, a resize by the border does not hold: the stored size returns.
    form->showNormal();
    QTRY_VERIFY(!form->isMaximized());
    form->resize(800, 500);
    // Retried rather than compared once, because the stored size may come back only after further
    // events have been handled.
    QTRY_COMPARE(form->size(), QSize(586, 318));
}

void WindowTest::logAppendsLinesAtTheEnd() {
    LogView* log = w->log();
    appendLine(*log, QStringLiteral("first"));
    QCOMPARE(LogViewProbe(log).text(), QStringLiteral("first\r\n"));
    appendLine(*log, QStringLiteral("second"));
    // An empty line still adds its own line end, hence the doubled \r\n in the expected text and a
    // count of 3: the count takes ended lines, not the empty rest after the last \r\n.
    appendLine(*log, QString());
    QCOMPARE(LogViewProbe(log).text(), QStringLiteral("first\r\nsecond\r\n\r\n"));
    QCOMPARE(log->lineCount(), 3);
    QCOMPARE(LogViewProbe(log).line(1), QStringLiteral("second"));
    QCOMPARE(LogViewProbe(log).caretPosition(), LogViewProbe(log).textLength());
    // Read-only as a screen reader is told, and as typing into it shows.
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(log);
    QVERIFY(a11y && a11y->state().readOnly);

    // The operator can select and copy, but typing changes nothing.
    form->show();
    // The keys go to the log itself, and the text must equal what it was before them, Backspace
    // included.
    log->setFocus();
    QTest::keyClicks(log, QStringLiteral("xyz"));
    QTest::keyClick(log, Qt::Key_Backspace);
    QCOMPARE(LogViewProbe(log).text(), QStringLiteral("first\r\nsecond\r\n\r\n"));
}

// Covers the 13 controls of the tab sequence and also the panel, labels and shapes, which Tab
// never reaches. The name is passed as the failure message, since the loop would not otherwise
// tell which control failed.
void WindowTest::everyControlHasASpokenNameAndDescription() {
    const QStringList controls = {
        "Button1", "portnum",  "BYTE6",   "BYTE5",     "BYTE4",  "BYTE3",    "BYTE2",
        "BYTE1",   "ListBox1", "Button2", "writeINST", "Log",    "numinput", "Panel1",
        "Label1",  "Label2",   "Label3",  "Shape1",    "Shape2", "Shape3",   "Shape4"};
    for (const QString& name : controls) {
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(w->control(name));
        QVERIFY2(spoken, qPrintable(name));
        QVERIFY2(!spoken->text(QAccessible::Name).isEmpty(), qPrintable(name));
        QVERIFY2(!spoken->text(QAccessible::Description).isEmpty(), qPrintable(name));
    }
    // Uses the interface without a null check: the loop above has already ended the test if one of
    // these controls had none.
    auto spokenName = [this](const char* name) {
        return QAccessible::queryAccessibleInterface(control(name))->text(QAccessible::Name);
    };
    QCOMPARE(spokenName("BYTE1"), QStringLiteral("start byte"));
    QCOMPARE(spokenName("BYTE6"), QStringLiteral("checksum"));
    QCOMPARE(spokenName("ListBox1"), QStringLiteral("instruction list"));
    QCOMPARE(spokenName("Log"), QStringLiteral("exchange log"));
    // What the operator sees is untouched.
    QCOMPARE(w->text(QStringLiteral("BYTE1")), QStringLiteral("128"));
    QCOMPARE(control<QPushButton>("Button1")->text(), QStringLiteral("Open Port"));
}

void WindowTest::closingRunsTheCloseHandlerAndEndsTheLoopWithZero() {
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    // Queued before exec(), which blocks; the timer can only fire once the loop runs, so the close
    // happens inside it.
    QTimer::singleShot(0, form, [this] { form->close(); });
    // Marks where the list stands before the loop starts, so that mid(before) yields just what
    // closing added: FormClose, exactly once.
    const qsizetype before = dispatches->names().size();
    const int status = QApplication::exec();
    QCOMPARE(status, 0);
    QVERIFY(!form->isVisible());
    QCOMPARE(dispatches->names().mid(before), QStringList{"FormClose"}); // through the guard
}

void WindowTest::applicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    // Each row pins one step of the rule. Here the folders are dropped, MYAPP.EXE is cut to MYAPP,
    // the first character stays and the rest is lowered, giving Myapp.
    QTest::newRow("upper case with extension") << "C:/Tools/MYAPP.EXE"
                                               << "Myapp";
    // Cutting at the last dot would leave Panel.tool instead.
    QTest::newRow("cut at the first dot") << "/opt/Panel.Tool.exe"
                                          << "Panel";
    QTest::newRow("no dot") << "/usr/bin/zeltor_CTRL"
                            << "zeltor_ctrl";
    QTest::newRow("first character kept") << "aBC"
                                          << "abc";
    // Nothing stands before the dot, so the title is empty and there is no first character to
    // keep.
    QTest::newRow("dot first") << "/x/.hidden"
                               << "";
    QTest::newRow("non-ASCII lowered") << QString::fromUtf8("/x/ÄÖÜ") << QString::fromUtf8("Äöü");
}

void WindowTest::applicationTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitle::fromExecutablePath(path), title);
}

// Creates the application object and runs the test slots in the order of their declaration. The
// moc output is included below because the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
