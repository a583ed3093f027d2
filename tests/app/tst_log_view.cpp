#include "LogLines.h"
#include "LogTime.h"
#include "LogView.h"
#include "LogViewProbe.h"
#include "LoggedLine.h"
#include "ModalWatcher.h"
#include "SaveDialog.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// The exchange log as the operator and the program use it: lines in, reading, selecting,
// copying, scrolling, never editing.
class LogViewTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void appendedLinesComeBackInOrder_data();
    void appendedLinesComeBackInOrder();
    void operatorCannotEdit_data();
    void operatorCannotEdit();
    void mouseSelects_data();
    void mouseSelects();
    void keyboardSelects_data();
    void keyboardSelects();
    void selectionIsCopiedToTheClipboard();
    void contextMenuOffersCopyAndSelectAll();
    void theKeyboardCopiesLinesWithTheirTimes_data();
    void theKeyboardCopiesLinesWithTheirTimes();
    void screenReadersHearTheCaretLinesTime();
    void longLinesWrapWithinTheWidth_data();
    void longLinesWrapWithinTheWidth();
    void newestLineStaysInViewOnlyAtTheBottom_data();
    void newestLineStaysInViewOnlyAtTheBottom();
    void appendsRepaintLaterAndOnce();
    void aLineAfterAQuietSpellIsDrawnAtOnce();
    void linesHandedOverAtThePaceAreDrawnInTheSameTurn();
    void aSteadyStreamIsDrawnAtMostThirtyTimesASecond();
    void tabMovesTheFocusOn();
    void screenReadersSeeAReadOnlyText();
    void everyLineEndsInCarriageReturnLineFeed();
    void drawsInTheInputFieldColours();
    void largeLogStaysConsistent();
    void textOnDemandEqualsTheTextFormattedWhole();
    void receivedGroupsGoStraightIn();
    void saveAsWritesTheExactText();
    void saveAsIntoAFolderThatRefuses_data();
    void saveAsIntoAFolderThatRefuses();
    void saveAsNeverWritesThroughAnotherUsersLink_data();
    void saveAsNeverWritesThroughAnotherUsersLink();
    void saveAsOnAnotherUsersWay_data();
    void saveAsOnAnotherUsersWay();
    void aFullLogRefusesCleanlyAndSaysSoOnce();

private:
    void appendAll(const QStringList& lines);
    // Appends show within one drawing interval (while lines keep coming, the view lays out at
    // most every 33 ms).
    static void settle() {
        QTest::qWait(45);
        QCoreApplication::processEvents();
    }
    QPoint pointBefore(qsizetype position) const;
    bool newestLineShown() const;

    // Owns the three widgets below as their Qt parent. The raw pointers are valid only between
    // init and cleanup.
    std::unique_ptr<QWidget> host;
    QLineEdit* before = nullptr;
    LogView* log = nullptr;
    QLineEdit* after = nullptr;
};

namespace {

QString receivedLine(int values, int seed) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(values));
    for (int i = 0; i < values; ++i)
        bytes[std::size_t(i)] = std::uint8_t((seed * 31 + i * 7) & 0xff);
    return QString::fromStdString(LoggedLine::received(bytes.data(), bytes.size()));
}

// Offsets used throughout: "alpha beta" is 0 to 9, its break 10 and 11, "gamma" 12 to 16, its
// break 17 and 18, and the whole text is 19 long.
const QStringList twoLines{QStringLiteral("alpha beta"), QStringLiteral("gamma")};

} // namespace

// The newest line's last row stands within the view's height. Its line break may hang past the
// right edge: a row's trailing blank is not wrapped (it draws nothing), so a full last row ends
// with the break's cell beyond the width, and whether one does depends on the line's digits.
bool LogViewTest::newestLineShown() const {
    const QRect r = LogViewProbe(log).characterRect(LogViewProbe(log).textLength() - 2);
    const QRect shown = log->viewport()->rect();
    return !r.isEmpty() && r.top() >= shown.top() && r.bottom() <= shown.bottom();
}

// The log sits between two fields at the size the window gives it.
void LogViewTest::init() {
    host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    before = new QLineEdit(host.get());
    log = new LogView(host.get());
    // The fixed size keeps wrapping and page height independent of the layout, so tests can resize
    // the log on purpose.
    log->setFixedSize(321, 153);
    after = new QLineEdit(host.get());
    layout->addWidget(before);
    layout->addWidget(log);
    layout->addWidget(after);
    host->show();
    // Geometry and paint events count only once the window is on screen, so no test starts before
    // that.
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    // A known marker lets a test prove that nothing was copied. The clipboard outlives the window,
    // so it has to be set again each time.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
}

void LogViewTest::cleanup() {
    // Deletes the log and both fields along with the window.
    host.reset();
}

// Settles once after the last line, so characterRect and the scroll bar can be used straight away.
void LogViewTest::appendAll(const QStringList& lines) {
    for (const QString& line : lines)
        appendLine(*log, line);
    settle();
}

QPoint LogViewTest::pointBefore(qsizetype position) const {
    const QRect r = LogViewProbe(log).characterRect(position);
    return {r.left(), r.center().y()};
}

void LogViewTest::appendedLinesComeBackInOrder_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("a sent frame") << QStringList{QStringLiteral("MSG Sent: 128 0 0 0 0 128")};
    QTest::newRow("empty lines kept")
        << QStringList{QString(), QStringLiteral("a"), QString(), QString()};
    QTest::newRow("beyond Latin-1")
        << QStringList{QStringLiteral("Grüße"), QString::fromUtf8("€ 20"),
                       QString::fromUtf8("x \U0001F600 y"), QStringLiteral("ok")};
    // More than one storage block, with a wide line in the second.
    QStringList many;
    // Forty lines of 29258 characters come to well over a million, enough for text ranges to cross
    // storage boundaries.
    for (int i = 0; i < 40; ++i)
        many << receivedLine(8192, i);
    many[37] = QString::fromUtf8("Ω ") + many[37];
    QTest::newRow("long lines past a block") << many;
}

void LogViewTest::appendedLinesComeBackInOrder() {
    QFETCH(QStringList, lines);
    QString expected;
    for (const QString& line : lines) {
        appendLine(*log, line);
        expected += line + QStringLiteral("\r\n");
        QCOMPARE(LogViewProbe(log).caretPosition(), LogViewProbe(log).textLength());
    }
    QCOMPARE(log->lineCount(), lines.size());
    QCOMPARE(LogViewProbe(log).text(), expected);
    QCOMPARE(LogViewProbe(log).textLength(), expected.size());
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(LogViewProbe(log).line(i), lines[i]);
        QCOMPARE(LogViewProbe(log).lineAt(LogViewProbe(log).lineStart(i)), i);
        QCOMPARE(LogViewProbe(log).textRange(LogViewProbe(log).lineStart(i),
                                             LogViewProbe(log).lineStart(i + 1)),
                 lines[i] + QStringLiteral("\r\n"));
    }
    // Ranges that start and end inside lines, across lines and blocks.
    const qsizetype n = expected.size();
    for (const auto& [from, to] :
         {std::pair{n / 3, n / 3 * 2}, std::pair{qsizetype(1), n - 1}, std::pair{n / 2, n}})
        QCOMPARE(LogViewProbe(log).textRange(from, to), expected.mid(from, to - from));
}

void LogViewTest::operatorCannotEdit_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("typed");
    // Each row fills either keys or typed. The empty one sends nothing, so a single test body
    // serves both kinds.
    QTest::newRow("typing") << QKeySequence() << QStringLiteral("xyz 1");
    QTest::newRow("Backspace") << QKeySequence(Qt::Key_Backspace) << QString();
    QTest::newRow("Delete") << QKeySequence(Qt::Key_Delete) << QString();
    QTest::newRow("Enter") << QKeySequence(Qt::Key_Return) << QString();
    QTest::newRow("Ctrl+V") << QKeySequence(Qt::CTRL | Qt::Key_V) << QString();
    QTest::newRow("Shift+Insert") << QKeySequence(Qt::SHIFT | Qt::Key_Insert) << QString();
    QTest::newRow("Ctrl+X") << QKeySequence(Qt::CTRL | Qt::Key_X) << QString();
}

// With everything selected, as an editor would have it deleted or replaced.
void LogViewTest::operatorCannotEdit() {
    QFETCH(QKeySequence, keys);
    QFETCH(QString, typed);
    appendAll(twoLines);
    log->setFocus();
    QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(log, typed);
    QTest::keySequence(log, keys);
    QCOMPARE(LogViewProbe(log).text(), QStringLiteral("alpha beta\r\ngamma\r\n"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    QCOMPARE(LogViewProbe(log).selectedText(), LogViewProbe(log).text());
}

void LogViewTest::mouseSelects_data() {
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QString>("selected");
    QTest::newRow("drag across a break") << "drag"
                                         << "alpha beta\r\ngam";
    QTest::newRow("shift+click extends") << "shift"
                                         << "alpha beta\r\ngamma";
    QTest::newRow("double-click takes a word") << "double"
                                               << "beta";
}

void LogViewTest::mouseSelects() {
    QFETCH(QString, gesture);
    QFETCH(QString, selected);
    appendAll(twoLines);
    QWidget* area = log->viewport();
    const qsizetype gamma = LogViewProbe(log).lineStart(1);
    if (gesture == u"drag") {
        QTest::mousePress(area, Qt::LeftButton, {}, pointBefore(0));
        QTest::mouseMove(area, pointBefore(gamma + 1));
        QTest::mouseMove(area, pointBefore(gamma + 3));
        QTest::mouseRelease(area, Qt::LeftButton, {}, pointBefore(gamma + 3));
    } else if (gesture == u"shift") {
        QTest::mouseClick(area, Qt::LeftButton, {}, pointBefore(0));
        const QRect end = LogViewProbe(log).characterRect(gamma + 4);
        QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier,
                          QPoint(end.right() + 20, end.center().y()));
    } else {
        QTest::mouseDClick(area, Qt::LeftButton, {}, LogViewProbe(log).characterRect(7).center());
    }
    QCOMPARE(LogViewProbe(log).selectedText(), selected);
    QCOMPARE(LogViewProbe(log).text(), QStringLiteral("alpha beta\r\ngamma\r\n"));
}

void LogViewTest::keyboardSelects_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("selected");
    // The caret starts at the end, after the newest line's break.
    QTest::newRow("Shift+Left takes the last break")
        << QKeySequence(Qt::SHIFT | Qt::Key_Left) << "\r\n";
    // The caret stands at 19, the start of the empty row after the last break. One row up at the
    // same column is 12, so "gamma" and its break are taken.
    QTest::newRow("Shift+Up takes the newest line")
        << QKeySequence(Qt::SHIFT | Qt::Key_Up) << "gamma\r\n";
    // Up goes from 19 to 12, End to 17 before the break, and Shift+Home selects back to 12, so the
    // break stays out.
    QTest::newRow("Up, End, Shift+Home")
        << QKeySequence(QKeyCombination(Qt::Key_Up), QKeyCombination(Qt::Key_End),
                        Qt::SHIFT | Qt::Key_Home)
        << "gamma";
    // The step back from 19 passes the break and the word in one go, ending at 12.
    QTest::newRow("Ctrl+Shift+Left takes a word")
        << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Left) << "gamma\r\n";
    QTest::newRow("Ctrl+Shift+Home takes all")
        << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Home) << "alpha beta\r\ngamma\r\n";
    QTest::newRow("Shift+PageUp takes all")
        << QKeySequence(Qt::SHIFT | Qt::Key_PageUp) << "alpha beta\r\ngamma\r\n";
    QTest::newRow("Ctrl+Home, Shift+Right twice")
        << QKeySequence(Qt::CTRL | Qt::Key_Home, Qt::SHIFT | Qt::Key_Right,
                        Qt::SHIFT | Qt::Key_Right)
        << "al";
    QTest::newRow("Ctrl+Home, Shift+PageDown takes all")
        << QKeySequence(Qt::CTRL | Qt::Key_Home, Qt::SHIFT | Qt::Key_PageDown)
        << "alpha beta\r\ngamma\r\n";
    QTest::newRow("Ctrl+A") << QKeySequence(Qt::CTRL | Qt::Key_A) << "alpha beta\r\ngamma\r\n";
}

void LogViewTest::keyboardSelects() {
    QFETCH(QKeySequence, keys);
    QFETCH(QString, selected);
    appendAll(twoLines);
    log->setFocus();
    QTest::keySequence(log, keys);
    QCOMPARE(LogViewProbe(log).selectedText(), selected);
}

void LogViewTest::selectionIsCopiedToTheClipboard() {
    appendAll(twoLines);
    log->setFocus();
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("untouched")); // nothing selected yet
    QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("alpha beta\r\ngamma\r\n"));
    // A selection survives the lines that arrive after it.
    appendLine(*log, QStringLiteral("delta"));
    settle();
    QCOMPARE(LogViewProbe(log).selectedText(), QStringLiteral("alpha beta\r\ngamma\r\n"));
    QCOMPARE(LogViewProbe(log).caretPosition(), LogViewProbe(log).textLength());
}

void LogViewTest::contextMenuOffersCopyAndSelectAll() {
    appendAll(twoLines);
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(10, 10),
                              log->viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(log->viewport(), &request);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    auto* copy = menu->findChild<QAction*>(QStringLiteral("edit-copy"));
    auto* all = menu->findChild<QAction*>(QStringLiteral("select-all"));
    QVERIFY(copy && all);
    QVERIFY(!copy->isEnabled());
    all->trigger();
    menu->close();
    QCOMPARE(LogViewProbe(log).selectedText(), LogViewProbe(log).text());
    std::unique_ptr<QMenu> again(LogViewProbe(log).createStandardContextMenu());
    auto* copyNow = again->findChild<QAction*>(QStringLiteral("edit-copy"));
    QVERIFY(copyNow->isEnabled());
    copyNow->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), LogViewProbe(log).text());
}

// Without a pointer: the caret moved by keys, the menu key opens the log's menu at the caret,
// and "Copy with Times" copies the selected part of each line after the line's time, as "Log
// with times" writes it; with nothing selected, the caret's line.
void LogViewTest::theKeyboardCopiesLinesWithTheirTimes_data() {
    QTest::addColumn<QStringList>("keys");  // after Ctrl+Home
    QTest::addColumn<QStringList>("parts"); // line index, then its part, for each line copied
    QTest::newRow("nothing selected: the caret's line")
        << QStringList{"Down"} << QStringList{"1", "gamma"};
    QTest::newRow("a whole line selected")
        << QStringList{"Shift+Down"} << QStringList{"0", "alpha beta"};
    QTest::newRow("the end of one line, the start of the next")
        << QStringList{"Right", "Right",      "Right",     "Right",      "Right",
                       "Right", "Shift+Down", "Shift+End", "Shift+Left", "Shift+Left"}
        << QStringList{"0", "beta", "1", "gam"};
    QTest::newRow("all of it") << QStringList{"Ctrl+Shift+End"}
                               << QStringList{"0",     "alpha beta", "1",
                                              "gamma", "2",          "MSG Sent: 128 0 0 0 0 128"};
}

void LogViewTest::theKeyboardCopiesLinesWithTheirTimes() {
    QFETCH(QStringList, keys);
    QFETCH(QStringList, parts);
    appendAll(twoLines + QStringList{QStringLiteral("MSG Sent: 128 0 0 0 0 128")});
    QApplication::setActiveWindow(host.get());
    log->setFocus();
    QTRY_VERIFY(log->hasFocus());
    QTest::keyClick(log, Qt::Key_Home, Qt::ControlModifier);
    for (const QString& key : keys) {
        const QKeyCombination k = QKeySequence::fromString(key)[0];
        QTest::keyClick(log, k.key(), k.keyboardModifiers());
    }
    // The menu key, as the desktop's platform hands it on: a context menu event from the
    // keyboard for the widget with the focus.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, log->rect().center(),
                              log->mapToGlobal(log->rect().center()));
    QApplication::sendEvent(QApplication::focusWidget(), &menuKey);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY2(menu, "the menu key opens no menu");
    QVERIFY(menu->geometry().intersects(
        QRect(log->viewport()->mapToGlobal(QPoint(0, 0)), log->viewport()->size())));
    auto* times = menu->findChild<QAction*>(QStringLiteral("copy-with-times"));
    QVERIFY2(times, "no Copy with Times in the log's menu");
    QVERIFY(times->isEnabled());
    // Chosen with keys, as the operator would: down to it, then Enter.
    while (menu->activeAction() != times) {
        QTest::keyClick(menu, Qt::Key_Down);
        QVERIFY(menu->isVisible());
    }
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(!menu->isVisible());
    QString expected;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const int line = parts[i].toInt();
        expected += QString::fromStdString(LogTime::iso(LogViewProbe(log).lineRecord(line).time)) +
                    u' ' + parts[i + 1] + u'\n';
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);

    // The same in one chord, from the log itself.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

// A screen reader hears the caret's line and its time in the log's description, and is told
// when the caret reaches another line.
void LogViewTest::screenReadersHearTheCaretLinesTime() {
    log->setAccessibleDescription(QStringLiteral("Frames sent and bytes received"));
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(log);
    QCOMPARE(a11y->text(QAccessible::Description),
             QStringLiteral("Frames sent and bytes received"));
    appendAll(twoLines);
    log->setFocus();
    QTest::keyClick(log, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(a11y->text(QAccessible::Description),
             QStringLiteral("Frames sent and bytes received. line 1 of 2: ") +
                 LogViewProbe(log).lineToolTip(0));
    QTest::keyClick(log, Qt::Key_Down);
    QCOMPARE(a11y->text(QAccessible::Description),
             QStringLiteral("Frames sent and bytes received. line 2 of 2: ") +
                 LogViewProbe(log).lineToolTip(1));
    QVERIFY(LogViewProbe(log).lineToolTip(1).startsWith(QLatin1String("logged ")));
    QVERIFY(LogViewProbe(log).lineToolTip(1).contains(
        QString::fromStdString(LogTime::readable(LogViewProbe(log).lineRecord(1).time))));
}

void LogViewTest::longLinesWrapWithinTheWidth_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("atBlanks");
    // The full line has 29258 characters, so left(30000) keeps all of it, with a length close to
    // that of the row without blanks.
    QTest::newRow("received numbers break at blanks") << receivedLine(8192, 3).left(30000) << true;
    QTest::newRow("no blanks break anywhere") << QString(30000, u'7') << false;
}

void LogViewTest::longLinesWrapWithinTheWidth() {
    QFETCH(QString, line);
    QFETCH(bool, atBlanks);
    appendLine(*log, QStringLiteral("first"));
    appendLine(*log, line);
    settle();
    QVERIFY(!log->horizontalScrollBar()->isVisible());
    QVERIFY(log->verticalScrollBar()->isVisible());
    const qsizetype start = LogViewProbe(log).lineStart(1);
    const int width = log->viewport()->width();
    int rows = 1;
    for (qsizetype p = start + 1; p < start + line.size(); ++p) {
        const QRect here = LogViewProbe(log).characterRect(p);
        if (line[p - start] != u' ')
            QVERIFY2(here.right() < width, qPrintable(QString::number(p - start)));
        if (here.top() != LogViewProbe(log).characterRect(p - 1).top()) {
            ++rows;
            if (atBlanks)
                QCOMPARE(line[p - start - 1], u' ');
        }
    }
    QVERIFY(rows > 100);
    // A narrower view needs more rows, wider fewer; the text stays as it was.
    const int rowsAt321 = rows;
    log->setFixedSize(200, 153);
    settle();
    const QRect first = LogViewProbe(log).characterRect(start);
    const QRect last = LogViewProbe(log).characterRect(start + line.size() - 1);
    QVERIFY((last.top() - first.top()) / first.height() + 1 > rowsAt321);
    QCOMPARE(LogViewProbe(log).line(1), line);
}

void LogViewTest::newestLineStaysInViewOnlyAtTheBottom_data() {
    QTest::addColumn<int>("length");
    QTest::newRow("short lines") << 20;
    QTest::newRow("lines of many rows") << 30000;
}

void LogViewTest::newestLineStaysInViewOnlyAtTheBottom() {
    QFETCH(int, length);
    QScrollBar* bar = log->verticalScrollBar();
    auto add = [&](int lines) {
        for (int i = 0; i < lines; ++i)
            appendLine(*log, receivedLine(8192, i).left(length));
        settle();
    };
    add(30);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(newestLineShown());
    const int maximum = bar->maximum();
    add(10);
    QVERIFY(bar->maximum() > maximum);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(newestLineShown());

    // The operator scrolls up to read: arriving lines leave the view where it is.
    log->setFocus();
    QTest::keyClick(log, Qt::Key_PageUp);
    QTest::keyClick(log, Qt::Key_PageUp);
    const int reading = bar->value();
    const qsizetype topLeft = LogViewProbe(log).positionAt(QPoint(5, 5));
    QVERIFY(!newestLineShown());
    add(10);
    QCOMPARE(bar->value(), reading);
    QCOMPARE(LogViewProbe(log).positionAt(QPoint(5, 5)), topLeft);

    // Back at the bottom, the view follows again.
    QTest::keyClick(log, Qt::Key_End, Qt::ControlModifier);
    add(3);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(newestLineShown());
}

// Counts the paint events of whatever it is installed on. A test sets paints back to zero once the
// events of the first showing are through.
class PaintCounter : public QObject {
public:
    using QObject::QObject;
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        paints += e->type() == QEvent::Paint;
        // False lets the event go on to the widget, so counting does not stop the painting.
        return false;
    }
};

// A burst of 100 appends must not paint inside the calls, and must afterwards be drawn together.
void LogViewTest::appendsRepaintLaterAndOnce() {
    PaintCounter counter;
    log->viewport()->installEventFilter(&counter);
    settle();
    counter.paints = 0;
    for (int i = 0; i < 100; ++i)
        appendLine(*log, receivedLine(64, i));
    // No event loop has run since the counter was reset, so any paint here would have come from
    // inside appendLine.
    QCOMPARE(counter.paints, 0);
    QTRY_VERIFY(counter.paints >= 1);
    // Five settles give more than 200 ms for stray repaints to turn up. Two are allowed because
    // following the newest line can take a frame of its own.
    for (int i = 0; i < 5; ++i)
        settle();
    QVERIFY(counter.paints <= 2);
}

// Nothing waits for a timer when the view has been quiet: the line is on screen as soon as the
// loop has run the layout it queued and the paint that follows.
void LogViewTest::aLineAfterAQuietSpellIsDrawnAtOnce() {
    PaintCounter counter;
    log->viewport()->installEventFilter(&counter);
    for (int round = 0; round < 3; ++round) {
        settle();
        counter.paints = 0;
        appendLine(*log, receivedLine(16, round));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(counter.paints, 1);
        QVERIFY(newestLineShown());
    }
}

// A port's paced hand-over and its frame are one turn of the loop: drawNow lays out and paints
// before it returns, with the newest line shown. Called again within half an interval, it leaves
// the lines to the frame's timer, so that the view still draws at most about once an interval.
void LogViewTest::linesHandedOverAtThePaceAreDrawnInTheSameTurn() {
    PaintCounter counter;
    log->viewport()->installEventFilter(&counter);
    settle();
    counter.paints = 0;
    log->drawNow(); // nothing came: nothing to draw
    QCOMPARE(counter.paints, 0);
    for (int i = 0; i < 24; ++i)
        appendLine(*log, receivedLine(16, i));
    QElapsedTimer sinceFrame;
    sinceFrame.start();
    log->drawNow();
    QCOMPARE(counter.paints, 1);
    QVERIFY(newestLineShown());

    appendLine(*log, receivedLine(16, 24));
    log->drawNow();
    if (sinceFrame.elapsed() < LogView::DrawIntervalMs / 2)
        QCOMPARE(counter.paints, 1);
    QTRY_VERIFY(counter.paints == 2 && newestLineShown());
}

// A device at 115200 baud in 16-byte groups brings a line every 1.4 ms: the view draws at most
// one frame every 33 ms, each frame showing the newest line as of its layout, and the last line
// shows once the stream stops. A loaded machine only draws fewer frames. (A frame within a
// millisecond of due counts as due.)
void LogViewTest::aSteadyStreamIsDrawnAtMostThirtyTimesASecond() {
    struct FrameWatch : QObject {
        LogView* log = nullptr;
        int paints = 0;
        int linesAtLastPaint = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                ++paints;
                linesAtLastPaint = log->lineCount();
            }
            return false;
        }
    } watch;
    watch.log = log;
    log->viewport()->installEventFilter(&watch);
    settle();
    watch.paints = 0;

    QElapsedTimer clock;
    clock.start();
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    int fed = 0;
    QObject::connect(&feed, &QTimer::timeout, log,
                     [&] { appendLine(*log, receivedLine(16, fed++)); });
    feed.start(1);
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 500, 2000);
    feed.stop();
    const qint64 elapsedMs = clock.elapsed();
    QVERIFY2(fed >= 20, qPrintable(QStringLiteral("only %1 lines fed").arg(fed)));
    QVERIFY2(watch.paints <= elapsedMs / (LogView::DrawIntervalMs - 1) + 1,
             qPrintable(QStringLiteral("%1 frames in %2 ms").arg(watch.paints).arg(elapsedMs)));
    QVERIFY(watch.paints >= 1); // drawn while the lines came, not only at the end

    QTRY_COMPARE_WITH_TIMEOUT(watch.linesAtLastPaint, log->lineCount(), 2000);
    // The view follows the newest line in a frame of its own, which may come after the one that
    // drew it.
    QTRY_VERIFY_WITH_TIMEOUT(newestLineShown(), 2000);
}

void LogViewTest::tabMovesTheFocusOn() {
    // Widgets get keyboard focus only in the active window, so the focus checks have to wait for
    // activation.
    QApplication::setActiveWindow(host.get());
    QVERIFY(QTest::qWaitForWindowActive(host.get()));
    appendAll(twoLines);
    log->setFocus();
    QTRY_VERIFY(log->hasFocus());
    QTest::keyClick(log, Qt::Key_Tab);
    QTRY_VERIFY(after->hasFocus());
    log->setFocus();
    // Shift+Tab reaches Qt as Key_Backtab with Shift held, not as Key_Tab.
    QTest::keyClick(log, Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_VERIFY(before->hasFocus());
}

void LogViewTest::screenReadersSeeAReadOnlyText() {
    appendAll(twoLines);
    log->setAccessibleName(QStringLiteral("Exchange log"));
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(log);
    QVERIFY(a11y);
    QCOMPARE(a11y->role(), QAccessible::EditableText);
    QVERIFY(a11y->state().readOnly);
    QVERIFY(a11y->state().multiLine);
    QCOMPARE(a11y->text(QAccessible::Name), QStringLiteral("Exchange log"));
    QAccessibleTextInterface* text = a11y->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), int(LogViewProbe(log).textLength()));
    QCOMPARE(text->text(0, text->characterCount()), LogViewProbe(log).text());
    QCOMPARE(text->cursorPosition(), int(LogViewProbe(log).caretPosition()));

    int start = -1;
    int end = -1;
    QCOMPARE(text->textAtOffset(13, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("gamma\r\n"));
    QCOMPARE(start, 12);
    QCOMPARE(end, 19);
    QCOMPARE(text->textBeforeOffset(13, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("alpha beta\r\n"));
    QCOMPARE(text->textAtOffset(8, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("beta"));
    QCOMPARE(text->textAfterOffset(2, QAccessible::WordBoundary, &start, &end),
             QStringLiteral(" "));

    text->setSelection(0, 6, 10);
    QCOMPARE(LogViewProbe(log).selectedText(), QStringLiteral("beta"));
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(start, 6);
    QCOMPARE(end, 10);
}

// The log's text as the window appends it: CR LF after every line, in what is copied, saved
// and read aloud; the caret and a selection's ends step over a break whole.
void LogViewTest::everyLineEndsInCarriageReturnLineFeed() {
    appendAll(twoLines);
    const QString expected = QStringLiteral("alpha beta\r\ngamma\r\n");
    QCOMPARE(LogViewProbe(log).text(), expected);
    QCOMPARE(LogViewProbe(log).textLength(), expected.size());

    log->setFocus();
    QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QString reason;
    QVERIFY2(LogViewProbe(log).saveTo(path, &reason), qPrintable(reason));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), expected.toUtf8());

    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(log)->textInterface();
    QCOMPARE(text->text(0, text->characterCount()), expected);
    int start = -1;
    int end = -1;
    for (int offset : {10, 11}) { // on the CR, or on the LF: the break, one unit
        QCOMPARE(text->textAtOffset(offset, QAccessible::CharBoundary, &start, &end),
                 QStringLiteral("\r\n"));
        QCOMPARE(start, 10);
        QCOMPARE(end, 12);
    }

    // From the end of the first line, one step right reaches the second line's start.
    LogViewProbe(log).setSelection(10, 10);
    QTest::keyClick(log, Qt::Key_Right);
    QCOMPARE(LogViewProbe(log).caretPosition(), qsizetype(12));
    QTest::keyClick(log, Qt::Key_Left);
    QCOMPARE(LogViewProbe(log).caretPosition(), qsizetype(10));
    QTest::keyClick(log, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(LogViewProbe(log).selectedText(), QStringLiteral("\r\n"));
    // An end asked for between CR and LF stands before the break.
    LogViewProbe(log).setSelection(0, 11);
    QCOMPARE(LogViewProbe(log).selectedText(), QStringLiteral("alpha beta"));
}

void LogViewTest::drawsInTheInputFieldColours() {
    QPalette palette = log->palette();
    const QColor base(250, 250, 240);
    const QColor highlight(10, 100, 200);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Highlight, highlight);
    log->setPalette(palette);
    appendAll(twoLines);
    const QRect row = LogViewProbe(log).characterRect(0).united(LogViewProbe(log).characterRect(9));
    auto highlighted = [&](const QImage& image) {
        int count = 0;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x <= row.right(); ++x)
                count += image.pixelColor(x, y) == highlight;
        return count;
    };
    const QImage plain = log->viewport()->grab().toImage();
    QCOMPARE(plain.pixelColor(plain.width() - 2, plain.height() - 2), base);
    QCOMPARE(highlighted(plain), 0);
    LogViewProbe(log).selectAll();
    const QImage selected = log->viewport()->grab().toImage();
    QVERIFY(highlighted(selected) > row.width() * row.height() / 4);
    QCOMPARE(selected.pixelColor(selected.width() - 2, selected.height() - 2), base);
}

// A day of heavy traffic: a million short frames and two thousand full received groups.
void LogViewTest::largeLogStaysConsistent() {
    auto shortLine = [](int i) { return QStringLiteral("MSG Sent: %1 0 0 0 0 128").arg(i & 0xff); };
    qsizetype length = 0;
    for (int i = 0; i < 1000000; ++i) {
        const QString line = shortLine(i);
        appendLine(*log, line);
        length += line.size() + 2;
    }
    for (int i = 0; i < 2000; ++i) {
        const QString line = receivedLine(8192, i);
        appendLine(*log, line);
        length += line.size() + 2;
    }
    settle();
    QCOMPARE(log->lineCount(), 1002000);
    QCOMPARE(LogViewProbe(log).textLength(), length);
    QCOMPARE(LogViewProbe(log).caretPosition(), length);
    for (int i : {0, 1, 4095, 500000, 999999})
        QCOMPARE(LogViewProbe(log).line(i), shortLine(i));
    for (int i : {0, 1, 1000, 1999})
        QCOMPARE(LogViewProbe(log).line(1000000 + i), receivedLine(8192, i));
    for (int i : {0, 777777, 1000000, 1001000, 1001999}) {
        QCOMPARE(LogViewProbe(log).lineAt(LogViewProbe(log).lineStart(i)), i);
        QCOMPARE(LogViewProbe(log).lineAt(LogViewProbe(log).lineStart(i + 1) - 1), i);
    }

    // Any place in the log can be scrolled to; the rows shown start with that line.
    QScrollBar* bar = log->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    for (int line : {0, 123456, 999990, 1001500}) {
        bar->setValue(line);
        settle();
        QCOMPARE(LogViewProbe(log).lineAt(LogViewProbe(log).positionAt(QPoint(5, 5))), line);
    }
    log->setFocus();
    QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(LogViewProbe(log).selectedText().size(), length);
}

namespace {

// Takes the path of a reader that fills the log's own buffer: reserve the group, write the bytes
// in place, then commit. Without commit no line is logged. An empty group copies nothing but still
// becomes a line.
void appendReceived(LogView* log, const std::vector<std::uint8_t>& bytes) {
    LogView::ReceivedGroup group(*log, bytes.size());
    std::copy(bytes.begin(), bytes.end(), group.bytes());
    group.commit();
}

// A random mix of what a log holds: received groups of any size up to a full buffer, sent
// frames, and lines of other text (beyond Latin-1 too), appended to the log and to a text
// formatted whole beside it.
QString appendRandomMix(LogView* log, QRandomGenerator& random, int records) {
    QString whole;
    const QStringList texts{QStringLiteral("MSG Sent: 128 0  0 0 128"), QString(),
                            QStringLiteral("Grüße 1 2"), QString::fromUtf8("x \U0001F600 y"),
                            QStringLiteral("€")};
    for (int i = 0; i < records; ++i) {
        const int pick = random.bounded(10);
        if (pick < 7) {
            const int sizes[] = {0, 1, 16, 100, 4096, 8192};
            const int n = pick < 2 ? sizes[random.bounded(6)] : random.bounded(1, 300);
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
            for (auto& b : bytes)
                b = std::uint8_t(random.bounded(256));
            appendReceived(log, bytes);
            whole += QString::fromStdString(LoggedLine::received(bytes.data(), bytes.size()));
        } else {
            const QString text = texts[random.bounded(int(texts.size()))];
            appendLine(*log, text);
            whole += text;
        }
        whole += QStringLiteral("\r\n");
    }
    return whole;
}

} // namespace

// The text made from records, piece by piece, against the same records formatted whole: every
// line's place, any offset's line, and ranges that start and end anywhere.
void LogViewTest::textOnDemandEqualsTheTextFormattedWhole() {
    QRandomGenerator random(20261222);
    // Enough records to fill several of the store's blocks.
    const QString whole = appendRandomMix(log, random, 4000);
    QCOMPARE(LogViewProbe(log).textLength(), whole.size());
    QCOMPARE(LogViewProbe(log).text(), whole);
    QCOMPARE(LogViewProbe(log).caretPosition(), whole.size());
    const QStringList lines = whole.split(QStringLiteral("\r\n"));
    QCOMPARE(log->lineCount(), lines.size() - 1);
    qsizetype start = 0;
    for (int i = 0; i < log->lineCount(); ++i) {
        QCOMPARE(LogViewProbe(log).lineStart(i), start);
        QCOMPARE(LogViewProbe(log).line(i), lines[i]);
        QCOMPARE(LogViewProbe(log).lineAt(start), i);
        QCOMPARE(LogViewProbe(log).lineAt(start + lines[i].size()), i);     // its break
        QCOMPARE(LogViewProbe(log).lineAt(start + lines[i].size() + 1), i); // its line feed
        start += lines[i].size() + 2;
    }
    QCOMPARE(LogViewProbe(log).lineStart(log->lineCount()), whole.size());
    QCOMPARE(LogViewProbe(log).lineAt(whole.size()), log->lineCount());
    for (int k = 0; k < 300; ++k) {
        const qsizetype from = random.bounded(whole.size() + 1);
        const qsizetype to =
            from + random.bounded(std::min<qsizetype>(whole.size() - from, 100000) + 1);
        QCOMPARE(LogViewProbe(log).textRange(from, to), whole.mid(from, to - from));
    }
    // Appends after offsets were asked for keep them exact.
    const QString more = appendRandomMix(log, random, 500);
    QCOMPARE(LogViewProbe(log).text(), whole + more);
    QCOMPARE(LogViewProbe(log).lineStart(lines.size() - 1), whole.size());
}

void LogViewTest::receivedGroupsGoStraightIn() {
    appendLine(*log, QStringLiteral("first"));
    {
        LogView::ReceivedGroup abandoned(*log, 3); // the reader failed: nothing is logged
        abandoned.bytes()[0] = 1;
    }
    appendReceived(log, {128, 0, 255});
    appendReceived(log, {});
    settle();
    QCOMPARE(LogViewProbe(log).text(),
             QStringLiteral("first\r\nMSG Recv: 128 0 255 \r\nMSG Recv: \r\n"));
    QCOMPARE(LogViewProbe(log).caretPosition(), LogViewProbe(log).textLength());
}

void LogViewTest::saveAsWritesTheExactText() {
    QRandomGenerator random(7);
    const QString whole = appendRandomMix(log, random, 600);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("exchange.txt"));
    QFile old(path); // an older file of that name is replaced whole
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(10 << 20, 'x'));
    old.close();
    whenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        // The dialog asks before it replaces a file: yes.
        whenModalShows<QMessageBox>(
            [](QMessageBox* ask) { ask->button(QMessageBox::Yes)->click(); });
        chooseInSaveDialog(dialog, path);
    });
    std::unique_ptr<QMenu> menu(LogViewProbe(log).createStandardContextMenu());
    auto* save = menu->findChild<QAction*>(QStringLiteral("save-as"));
    QVERIFY(save);
    QCOMPARE(save->text(), QString::fromUtf8("Save As…"));
    save->trigger();
    QCoreApplication::processEvents(); // the save runs once the menu's action has returned
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), whole);
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{QStringLiteral("exchange.txt")});
}

void LogViewTest::saveAsIntoAFolderThatRefuses_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("own");
    // Root writes into any folder of its own filesystem; the kernel's folders refuse even root.
    // (A folder's read-only flag on Windows does not keep files out of it.)
#ifdef Q_OS_UNIX
    if (geteuid() != 0)
        QTest::newRow("a folder without write permission") << QString() << true;
    if (QFileInfo(QStringLiteral("/sys/kernel")).isDir())
        QTest::newRow("a kernel folder") << QStringLiteral("/sys/kernel") << false;
#else
    QSKIP("a folder that refuses files takes an access control list made for it");
#endif
}

void LogViewTest::saveAsIntoAFolderThatRefuses() {
    QFETCH(QString, folder);
    QFETCH(bool, own);
    QTemporaryDir temporary;
    if (own) {
        folder = temporary.filePath(QStringLiteral("readonly"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    }
    const QStringList before = QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    appendAll(twoLines);
    const QString path = folder + QStringLiteral("/exchange.log");
    QString reason;
    QVERIFY(!LogViewProbe(log).saveTo(path, &reason));
    QVERIFY(!reason.isEmpty());

    // Through the menu: the box names the file and the host's reason.
    QString shown;
    whenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        whenModalShows<QMessageBox>([&](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        chooseInSaveDialog(dialog, path);
    });
    LogViewProbe(log).saveAs();
    QVERIFY2(shown.contains(path) && shown.contains(reason), qPrintable(shown));
    QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
    if (own)
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void LogViewTest::saveAsNeverWritesThroughAnotherUsersLink_data() {
    QTest::addColumn<QString>("planter"); // who makes the link: "nobody" or "root"
    QTest::addColumn<bool>("folderIsNobodys");
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<bool>("refused");
    QTest::newRow("another user's link to a new file in a root-only folder")
        << "nobody" << false << false << true;
    QTest::newRow("another user's link to an existing root file")
        << "nobody" << false << true << true;
    QTest::newRow("the user's own link: replaced, its target untouched")
        << "root" << false << true << false;
    QTest::newRow("the folder owner's link, another user's: refused")
        << "nobody" << true << true << true;
}

// As root, in a sticky folder where user 65534 planted a link at the chosen name.
void LogViewTest::saveAsNeverWritesThroughAnotherUsersLink() {
#ifndef Q_OS_UNIX
    QSKIP("the links and the sticky folders are those of Unix");
#else
    QFETCH(QString, planter);
    QFETCH(bool, folderIsNobodys);
    QFETCH(bool, targetExists);
    QFETCH(bool, refused);
    if (geteuid() != 0)
        QSKIP("needs root: the link is planted by user 65534 and saved over by root");

    QTemporaryDir shared; // as /tmp: everyone writes, the sticky bit guards the names
    QTemporaryDir rootOnly;
    QVERIFY(shared.isValid() && rootOnly.isValid());
    QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    QCOMPARE(::chmod(QFile::encodeName(rootOnly.path()).constData(), 0700), 0);
    if (folderIsNobodys)
        QCOMPARE(::chown(QFile::encodeName(shared.path()).constData(), 65534, 65534), 0);
    const QString target = rootOnly.filePath(QStringLiteral("x"));
    const QByteArray rootsOwn("root's own\n");
    if (targetExists) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(rootsOwn);
    }
    const QString path = shared.filePath(QStringLiteral("s.txt"));
    const QByteArray linkPath = QFile::encodeName(path);
    const QByteArray targetPath = QFile::encodeName(target);
    if (planter == QLatin1String("nobody")) {
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 &&
                            ::setuid(65534) == 0 &&
                            ::symlink(targetPath.constData(), linkPath.constData()) == 0;
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "user 65534 planted no link");
    } else {
        QCOMPARE(::symlink(targetPath.constData(), linkPath.constData()), 0);
    }
    appendAll(twoLines);

    // Through the menu and the dialog, as the operator saves; the dialog may ask to replace.
    QStringList shown;
    QPointer<QTimer> watching;
    std::function<void(QMessageBox*)> answer = [&](QMessageBox* box) {
        shown << box->text();
        if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
            watching = whenModalShows<QMessageBox>(answer);
            yes->click();
        } else {
            box->accept();
        }
    };
    whenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        watching = whenModalShows<QMessageBox>(answer);
        chooseInSaveDialog(dialog, path);
    });
    std::unique_ptr<QMenu> menu(LogViewProbe(log).createStandardContextMenu());
    menu->findChild<QAction*>(QStringLiteral("save-as"))->trigger();
    QCoreApplication::processEvents(); // the save runs once the menu's action has returned
    delete watching.data();

    QFile written(target);
    if (targetExists) {
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), rootsOwn);
    } else {
        QVERIFY2(!written.exists(), "the save went through the link");
    }
    // Nothing else in either folder: no temporary file beside the link's target, none left.
    QCOMPARE(
        QDir(rootOnly.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
        targetExists ? QStringList{QStringLiteral("x")} : QStringList{});
    QCOMPARE(QDir(shared.path())
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("s.txt")});
    struct stat st {};
    QCOMPARE(::lstat(linkPath.constData(), &st), 0);
    if (refused) {
        QVERIFY(S_ISLNK(st.st_mode));
        QVERIFY2(!shown.isEmpty() && shown.last().contains(path) &&
                     shown.last().contains(QLatin1String("link that belongs to another user")) &&
                     shown.last().contains(QLatin1String("nothing was written")),
                 qPrintable(shown.join(u'|')));
    } else {
        QVERIFY(S_ISREG(st.st_mode));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), LogViewProbe(log).text());
        for (const QString& text : shown)
            QVERIFY2(!text.contains(QLatin1String("Could not save")), qPrintable(text));
    }
#endif
}

#ifdef Q_OS_UNIX
namespace {

// Runs `act` as user 65534 in a child process, as another local user would act.
bool asNobody(const std::function<bool()>& act) {
    const pid_t child = fork();
    if (child == 0) {
        const bool ok =
            ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 && act();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool writeFile(const QString& path, const QByteArray& text, mode_t mode) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() &&
           ::fchmod(file.handle(), mode) == 0;
}

QByteArray fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace
#endif

void LogViewTest::saveAsOnAnotherUsersWay_data() {
    QTest::addColumn<QString>("place");   // what stands on the way, and who made it
    QTest::addColumn<QString>("name");    // the name saved to, in the shared folder
    QTest::addColumn<QString>("refusal"); // what the box says; empty: saved
    QTest::newRow("another user's link as the folder, to a root-only folder: no file there")
        << "foreign folder link"
        << "hred-logs/rig.txt"
        << "hred-logs on the way is a symbolic link made by user 65534";
    QTest::newRow("another user's link as the folder, Replace? Yes: the file there untouched")
        << "foreign folder link"
        << "hred-logs/precious.txt"
        << "hred-logs on the way is a symbolic link made by user 65534";
    QTest::newRow("the user's own link as the folder is followed") << "own folder link"
                                                                   << "hred-logs/rig.txt"
                                                                   << "";
    QTest::newRow("another user's file in a sticky folder: refused, left as it was")
        << "foreign file"
        << "x.txt"
        << "a file of user 65534 (nobody), not yours";
    QTest::newRow("another user's file in their own folder: replaced, not open to all")
        << "foreign file in its folder"
        << "theirs/x.txt"
        << "";
    QTest::newRow("the user's own file: replaced, its permissions kept") << "own file"
                                                                         << "x.txt"
                                                                         << "";
}

// As root, with user 65534 planting what another user may plant in a folder everybody writes.
void LogViewTest::saveAsOnAnotherUsersWay() {
#ifndef Q_OS_UNIX
    QSKIP("the links and the sticky folders are those of Unix");
#else
    QFETCH(QString, place);
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    if (geteuid() != 0)
        QSKIP("needs root: user 65534 plants the links and files that root saves to");
    QTemporaryDir dir;
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString shared = dir.filePath(QStringLiteral("shared")); // as /tmp
    const QString rootOnly = dir.filePath(QStringLiteral("root-only"));
    QVERIFY(QDir().mkdir(shared) && QDir().mkdir(rootOnly));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    QCOMPARE(::chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);
    const QByteArray precious("root's own\n");
    QVERIFY(writeFile(rootOnly + QStringLiteral("/precious.txt"), precious, 0600));
    const QByteArray forged("forged first line\n");
    const QString path = shared + u'/' + name;
    const mode_t mask = ::umask(022);
    ::umask(mask);
    mode_t expectedMode = 0666 & ~mask; // a new file's
    if (place == QLatin1String("foreign folder link")) {
        QVERIFY(asNobody([&] {
            return ::symlink(
                       QFile::encodeName(rootOnly).constData(),
                       QFile::encodeName(shared + QStringLiteral("/hred-logs")).constData()) == 0;
        }));
    } else if (place == QLatin1String("own folder link")) {
        QVERIFY(QFile::link(rootOnly, shared + QStringLiteral("/hred-logs")));
    } else if (place == QLatin1String("foreign file")) {
        QVERIFY(asNobody([&] { return writeFile(path, forged, 0666); }));
    } else if (place == QLatin1String("foreign file in its folder")) {
        const QByteArray theirs = QFile::encodeName(shared + QStringLiteral("/theirs"));
        QCOMPARE(::mkdir(theirs.constData(), 0755), 0);
        QCOMPARE(::chown(theirs.constData(), 65534, 65534), 0);
        QVERIFY(asNobody([&] { return writeFile(path, forged, 0666); }));
    } else if (place == QLatin1String("own file")) {
        QVERIFY(writeFile(path, forged, 0640));
        expectedMode = 0640;
    }
    appendAll(twoLines);

    // Through the menu and the dialog, as the operator saves; yes to the dialog's "Replace?".
    QStringList shown;
    QPointer<QTimer> watching;
    std::function<void(QMessageBox*)> answer = [&](QMessageBox* box) {
        shown << box->text();
        if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
            watching = whenModalShows<QMessageBox>(answer);
            yes->click();
        } else {
            box->accept();
        }
    };
    whenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        watching = whenModalShows<QMessageBox>(answer);
        chooseInSaveDialog(dialog, path);
    });
    std::unique_ptr<QMenu> menu(LogViewProbe(log).createStandardContextMenu());
    menu->findChild<QAction*>(QStringLiteral("save-as"))->trigger();
    QCoreApplication::processEvents(); // the save runs once the menu's action has returned
    delete watching.data();

    QCOMPARE(fileText(rootOnly + QStringLiteral("/precious.txt")), precious);
    const QStringList inRootOnly =
        QDir(rootOnly).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    if (!refusal.isEmpty()) {
        QVERIFY2(!shown.isEmpty() && shown.last().contains(path) &&
                     shown.last().contains(refusal) &&
                     shown.last().contains(QLatin1String("nothing was written")),
                 qPrintable(shown.join(u'|')));
        QCOMPARE(inRootOnly, QStringList{QStringLiteral("precious.txt")});
        if (place == QLatin1String("foreign file")) {
            QCOMPARE(fileText(path), forged);
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            QCOMPARE(st.st_uid, uid_t(65534));
        }
        QCOMPARE(
            QDir(shared)
                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System)
                .size(),
            1); // the planted name alone: no file made beside it
        return;
    }
    for (const QString& text : shown)
        QVERIFY2(!text.contains(QLatin1String("Could not save")), qPrintable(text));
    QCOMPARE(QString::fromUtf8(fileText(path)), LogViewProbe(log).text());
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_uid, uid_t(0));
    QCOMPARE(st.st_mode & 07777, expectedMode);
#endif
}

// A store that may take no more than a little: lines beyond are counted, the log says it is
// full once, and what it holds stays as it was.
void LogViewTest::aFullLogRefusesCleanlyAndSaysSoOnce() {
    const std::unique_ptr<LogView> limited(LogViewProbe::withLimit(3u << 20));
    LogView& small = *limited;
    int told = 0;
    connect(&small, &LogView::logFull, this, [&] { ++told; });
    const std::vector<std::uint8_t> group(8192, 7);
    int kept = 0;
    for (int i = 0; i < 2000; ++i) {
        appendReceived(&small, group);
        kept += !LogViewProbe(small).isFull();
    }
    appendLine(small, QStringLiteral("MSG Sent: 128 0 0 0 0 128"));
    QVERIFY(LogViewProbe(small).isFull());
    QVERIFY(kept > 100 && kept < 2000);
    QCOMPARE(small.lineCount(), kept);
    QCOMPARE(LogViewProbe(small).unloggedLines(), std::uint64_t(2000 - kept + 1));
    QCOMPARE(LogViewProbe(small).unloggedBytes(), std::uint64_t(2000 - kept) * 8192);
    QVERIFY(small.heldBytes() <= (3u << 20));
    QCOMPARE(told, 0); // told after the handler that brought the line, not inside it
    QTRY_COMPARE(told, 1);
    appendReceived(&small, group);
    QTest::qWait(50);
    QCOMPARE(told, 1);
    QCOMPARE(LogViewProbe(small).line(kept - 1),
             QString::fromStdString(LoggedLine::received(group.data(), group.size())));
}

// Creates the QApplication and runs the private slots. The moc include below is needed because the
// class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(LogViewTest)
#include "tst_log_view.moc"
