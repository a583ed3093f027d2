/*
 * Logs records, then reads their times back from the record store, from tool tips and from saved
 * files, and checks that these agree. The first test drives the store directly with a clock it
 * moves by hand, so it knows each time exactly. The others log into a view, whose times come from
 * the real clock, so they compare one output with another, match a pattern, or bound a time by the
 * moments before and after logging. The save tests run the file dialog through handlers that must
 * be set up before the call that opens it.
 */
#include "LogFormat.h"
#include "LogRecordStore.h"
#include "LogTime.h"
#include "LogView.h"
#include "LogViewProbe.h"
#include "LoggedLine.h"
#include "ModalWatcher.h"
#include "SaveDialog.h"
#include "TextLines.h"
#include "TextToNumber.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <array>
#include <string>
#include <vector>

// The time of every record of the log: kept with it to the millisecond, shown when a line is
// hovered, and saved in the log's formats, which agree with each other.
class LogTimesTest : public QObject {
    Q_OBJECT
private slots:
    // QTest pairs a slot with the one of the same name ending in _data: that one fills the table,
    // then the test runs once for each row.
    void eachRecordKeepsItsTime_data();
    void eachRecordKeepsItsTime();
    void theSavedFormatsAgree();
    void hoveringALineShowsItsTime();
    void saveAsOffersTheFormatsAsTypes_data();
    void saveAsOffersTheFormatsAsTypes();
    void aNameThatGainsItsSuffixIsAskedAboutBeforeReplacing_data();
    void aNameThatGainsItsSuffixIsAskedAboutBeforeReplacing();
};

namespace {

using Steps = std::vector<qint64>;

// The store's clock, set by the test.
std::int64_t fakeNow = 0;
// The store gets this function by address, so it can capture nothing and reads the time from a
// variable at namespace scope. Time stands still until the test moves it.
std::int64_t fakeClock() {
    return fakeNow;
}

// A file that cannot be opened reads as empty, so callers notice it through their checks of the
// content or the number of lines.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Expects numbers from 0 to 255: toInt gives 0 for a value that is no number, and the cast keeps
// the low eight bits.
std::vector<std::uint8_t> bytesOf(const QJsonArray& array) {
    std::vector<std::uint8_t> bytes;
    for (const QJsonValue& v : array)
        bytes.push_back(std::uint8_t(v.toInt()));
    return bytes;
}

} // namespace

// Lets QTest carry Steps as a column type. The macro has to stand outside any namespace, hence its
// place after the unnamed one.
Q_DECLARE_METATYPE(Steps)

void LogTimesTest::eachRecordKeepsItsTime_data() {
    QTest::addColumn<Steps>("steps"); // between one record and the next, repeated
    QTest::addColumn<int>("group");   // bytes of each received group
    QTest::newRow("a flood: the same millisecond and the next") << Steps{0, 0, 1, 0, 2} << 16;
    QTest::newRow("around a second: in the record's end word or before its bytes")
        << Steps{1021, 1022, 1023, 1024, 0, 999} << 16;
    QTest::newRow("around the steps of one and two bytes")
        << Steps{126, 127, 16383, 16384, 1} << 300;
    // In milliseconds; the year is 365.25 days, more than 32 bits can hold. 1200 records run
    // through the four steps 300 times, so the clock ends a little over 300 years on, still within
    // four-digit years.
    QTest::newRow("pauses of a minute, a week, a year")
        << Steps{60000, 7 * 86400000LL, 31557600000LL, 3} << 100;
    // Each round of five steps goes back about a year, and 1200 records make 240 rounds. The times
    // therefore pass 1970 and go negative, which both the store and the parsed stamps have to
    // bear.
    QTest::newRow("the clock set back") << Steps{5, -1, -5000, -31557600000LL, 2} << 16;
    // All but 49 of the 1200 records are received groups here, over nine million bytes in all.
    QTest::newRow("across many blocks, full groups") << Steps{1, 0, 40, -2} << 8192;
}

// Times come back exactly, from the record itself and from a save with times, whatever the
// steps between records and wherever the store's blocks end.
void LogTimesTest::eachRecordKeepsItsTime() {
    QFETCH(Steps, steps);
    QFETCH(int, group);
    LogRecordStore store(0, &fakeClock);
    fakeNow = 1797932467412; // 2026-12-22T09:41:07.412Z
    std::vector<std::int64_t> expected;
    std::vector<std::uint8_t> bytes(std::size_t(group), 7);
    const int records = 1200;
    for (int i = 0; i < records; ++i) {
        // The clock moves before the record is logged, so even the first record is one step past
        // the start: with steps 5, -1 the first two stand at start + 5 and start + 4.
        fakeNow += steps[std::size_t(i) % steps.size()];
        std::int64_t time = fakeNow;
        if (i == 600) {
            // Longer than a block: a block of its own, between two of the usual size.
            QVERIFY(store.appendText(QString(1500000, u'x')));
        } else if (i % 50 == 7) {
            // Six texts make six bytes, which is what about(7) is asked for below.
            QVERIFY(store.appendSent({"128", "0", "0", "0", "0", "128"}));
        } else if (i % 50 == 9) {
            QVERIFY(store.appendText(QStringLiteral("a line")));
        } else {
            // Every third group is given when its bytes were read, a little before it is
            // logged: it keeps that time, not the store's clock.
            if (i % 3 == 0)
                time -= 3;
            // With steps 0, 0, 1, 0, 2, record 2 is logged at start + 1 and record 3 is given
            // start + 1 - 3 = start - 2. Times thus step back even in rows whose clock only moves
            // forward.
            std::uint8_t* at = i % 3 == 0 ? store.beginReceived(bytes.size(), time)
                                          : store.beginReceived(bytes.size());
            // A null pointer ends the test here, before the copy could write through it.
            QVERIFY(at);
            std::copy(bytes.begin(), bytes.end(), at);
            store.commitReceived();
        }
        // Taken after the branches, so that a group given an earlier time is expected at that time
        // and not at the clock's.
        expected.push_back(time);
    }
    QCOMPARE(store.lineCount(), records);
    // Read back only once all records are in, so that later appends have had their chance to
    // disturb earlier ones.
    for (int i = 0; i < records; ++i)
        QCOMPARE(store.about(i).time, expected[std::size_t(i)]);
    QCOMPARE(store.about(7).kind, LogRecord::Kind::Sent);
    QCOMPARE(store.about(7).bytes, std::size_t(6));
    QCOMPARE(store.about(9).kind, LogRecord::Kind::Text);
    QCOMPARE(store.about(10).kind, LogRecord::Kind::Received);
    QCOMPARE(store.about(10).bytes, std::size_t(group));

    std::string timed;
    // The text may come in several pieces, so the callback appends each to one string, and where a
    // piece ends does not matter.
    QVERIFY(store.writeUtf8(
        [&timed](const char* data, std::size_t size) {
            timed.append(data, size);
            return true;
        },
        LogFormat::Format::Timed));
    const QList<QByteArray> lines = linesOf(QByteArray::fromStdString(timed));
    QCOMPARE(lines.size(), records);
    for (int i = 0; i < records; ++i) {
        const QByteArray stamp = lines[i].left(lines[i].indexOf(' '));
        // A stamp that does not parse counts as 0, the start of 1970, and so fails against the
        // expected time.
        QCOMPARE(LogTime::parseIso({stamp.constData(), std::size_t(stamp.size())}).value_or(0),
                 expected[std::size_t(i)]);
        // Only the first blank separates the stamp from the text; later blanks belong to the text
        // and must come back with it.
        QCOMPARE(lines[i].mid(stamp.size() + 1), store.line(i).toUtf8());
    }
}

// One log saved three ways: as shown (its exact text), with times, as JSON lines. Each line of
// each file tells of the same record, and a frame's texts come back whole even where a text
// holds the blank that separates them in the line.
void LogTimesTest::theSavedFormatsAgree() {
    // The fixed seed gives the same mix of records on each run, so a failure can be repeated.
    LogView log;
    QRandomGenerator random(20261222);
    const std::vector<std::array<std::string, 6>> frames{
        {"128", "0", "0", "0", "0", "128"},
        {"128", "1 2", "", " ", "\"x\"\\", "Grüße"},
        {"", "", "", "", "", ""},
        {"0x80", "-1", "abc", "300", "\t", "€"}};
    std::vector<std::array<std::string, 6>> sent;
    const std::int64_t from = LogTime::now();
    for (int i = 0; i < 3000; ++i) {
        if (random.bounded(10) == 0) {
            const auto& frame = frames[std::size_t(random.bounded(int(frames.size())))];
            std::array<std::string_view, 6> views;
            for (std::size_t k = 0; k < 6; ++k)
                views[k] = frame[k];
            log.appendSent(views);
            // Kept in the order of logging: the sent lines are matched with these further down by
            // counting alone.
            sent.push_back(frame);
            continue;
        }
        const int sizes[] = {0, 1, 16, 200, 8192};
        const int size = sizes[random.bounded(5)];
        LogView::ReceivedGroup group(log, std::size_t(size));
        for (int k = 0; k < size; ++k)
            group.bytes()[k] = std::uint8_t(random.bounded(256));
        group.commit();
        // Lets real time pass now and then, so that the records do not all crowd into a few
        // milliseconds. A sent frame has already left the round through continue.
        if (i % 500 == 0)
            QTest::qWait(3);
    }
    const std::int64_t to = LogTime::now();

    QTemporaryDir dir;
    QString reason;
    QVERIFY2(LogViewProbe(log).saveTo(dir.filePath("shown.txt"), &reason), qPrintable(reason));
    QVERIFY2(LogViewProbe(log).saveTo(dir.filePath("timed.log"), &reason, LogFormat::Format::Timed),
             qPrintable(reason));
    QVERIFY2(
        LogViewProbe(log).saveTo(dir.filePath("records.jsonl"), &reason, LogFormat::Format::Json),
        qPrintable(reason));
    const QByteArray shownText = readAll(dir.filePath("shown.txt"));
    QCOMPARE(QString::fromUtf8(shownText), LogViewProbe(log).text());
    QVERIFY(shownText.endsWith("\r\n"));
    const QList<QByteArray> shown = linesOf(shownText, "\r\n");
    const QList<QByteArray> timed = linesOf(readAll(dir.filePath("timed.log")));
    const QList<QByteArray> json = linesOf(readAll(dir.filePath("records.jsonl")));
    // Equal counts are needed before the loop below may use one index for all three files.
    QCOMPARE(timed.size(), shown.size());
    QCOMPARE(json.size(), shown.size());

    std::size_t frame = 0;
    std::int64_t previous = from;
    for (int i = 0; i < shown.size(); ++i) {
        const qsizetype blank = timed[i].indexOf(' ');
        const QByteArray stamp = timed[i].left(blank);
        const auto time = LogTime::parseIso({stamp.constData(), std::size_t(stamp.size())});
        QVERIFY2(time, stamp.constData());
        // Equal times are allowed, since many records share a millisecond. Starting from the
        // moment before the first append bounds the first record too.
        QVERIFY(*time >= previous && *time <= to); // in order, within the run
        previous = *time;
        QCOMPARE(timed[i].mid(blank + 1), shown[i]);
        QCOMPARE(LogViewProbe(log).lineRecord(i).time, *time);

        QJsonParseError error{};
        const QJsonObject record = QJsonDocument::fromJson(json[i], &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, json[i].constData());
        // Compared as text, not as a parsed time: both files must write the stamp in the same
        // characters.
        QCOMPARE(record["time"].toString().toUtf8(), stamp);
        // The shown line gives the kind, and for a received group its bytes as well. A sent frame
        // is checked against the kept texts instead, because blanks inside a text blur where it
        // ends.
        const LoggedLine::Record line = LoggedLine::parse(shown[i].toStdString());
        if (line.kind == LoggedLine::Record::Kind::Received) {
            QCOMPARE(record["direction"].toString(), "received");
            QVERIFY(bytesOf(record["bytes"].toArray()) == line.bytes);
            QVERIFY(!record.contains("fields"));
            continue;
        }
        QCOMPARE(line.kind, LoggedLine::Record::Kind::Sent);
        QCOMPARE(record["direction"].toString(), "sent");
        QVERIFY(frame < sent.size());
        const auto& texts = sent[frame++];
        const QJsonArray fields = record["fields"].toArray();
        QCOMPARE(fields.size(), 6);
        std::vector<std::uint8_t> expected;
        for (int k = 0; k < 6; ++k) {
            QCOMPARE(fields[k].toString().toStdString(), texts[std::size_t(k)]);
            // The byte is the low eight bits of the text's number: 300 gives 44 and -1 gives 255.
            expected.push_back(std::uint8_t(TextToNumber(texts[std::size_t(k)], 0) & 0xff));
        }
        QVERIFY(bytesOf(record["bytes"].toArray()) == expected);
    }
    // Frames missing from the end of the files would go unnoticed in the loop, so the count has to
    // come out even.
    QCOMPARE(frame, sent.size());
}

void LogTimesTest::hoveringALineShowsItsTime() {
    LogView log;
    log.resize(321, 153);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    const std::int64_t before = LogTime::now();
    log.appendSent({"128", "0", "0", "0", "0", "128"});
    {
        LogView::ReceivedGroup group(log, 16);
        std::fill(group.bytes(), group.bytes() + 16, std::uint8_t(1));
        group.commit();
    }
    {
        LogView::ReceivedGroup group(log, 1);
        group.bytes()[0] = 255;
        group.commit();
    }
    const std::int64_t after = LogTime::now();
    const QString text = LogViewProbe(log).text();
    QTest::qWait(25);

    // Captures the kind, the date, the time to the millisecond and the byte count. The optional s
    // lets both "1 byte" and "16 bytes" match; the exact wording is checked separately.
    const QRegularExpression shape(
        QStringLiteral("^(sent|received) (\\d{4}-\\d\\d-\\d\\d) (\\d\\d:\\d\\d:\\d\\d\\.\\d{3}) "
                       "UTC, (\\d+) bytes?$"));
    const QStringList expected{"sent", "6 bytes", "received", "16 bytes", "received", "1 byte"};
    QWidget* viewport = log.viewport();
    const int rowHeight = log.fontMetrics().height();
    for (int line = 0; line < 3; ++line) {
        // The middle of the line's row (each line here fits in one row).
        const QPoint at(
            40, LogViewProbe(log).characterRect(LogViewProbe(log).lineStart(line)).center().y());
        QHelpEvent hover(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        // Sent straight to the viewport, so the test need not wait for a resting pointer. The
        // event carries the point twice, in the viewport's coordinates and in the screen's.
        QCoreApplication::sendEvent(viewport, &hover);
        QTRY_VERIFY(QToolTip::isVisible());
        const QString tip = QToolTip::text();
        // The tip of the line before may still be up when this one is asked for, so being visible
        // proves little; the text tells them apart.
        QCOMPARE(tip, LogViewProbe(log).lineToolTip(line));
        const QRegularExpressionMatch match = shape.match(tip);
        QVERIFY2(match.hasMatch(), qPrintable(tip));
        QCOMPARE(match.captured(1), expected[line * 2]);
        // The leading comma matters: "16 bytes" also ends with "6 bytes", but not with ", 6
        // bytes".
        QVERIFY(tip.endsWith(", " + expected[line * 2 + 1]));
        const auto time =
            LogTime::parseIso((match.captured(2) + 'T' + match.captured(3) + 'Z').toStdString());
        // The tip shows date and time apart, so they are joined again with T and Z for the parser;
        // a failed parse is caught before the value is read.
        QVERIFY(time && *time >= before && *time <= after);
    }
    // Below the newest line there is no line to tell of.
    const QPoint below(40,
                       LogViewProbe(log).characterRect(LogViewProbe(log).lineStart(2)).bottom() +
                           2 * rowHeight);
    QHelpEvent hover(QEvent::ToolTip, below, viewport->mapToGlobal(below));
    QCoreApplication::sendEvent(viewport, &hover);
    // Polled, because a tool tip asked to hide may stay up for a moment.
    QTRY_VERIFY(!QToolTip::isVisible());
    // Nothing else changed: the text is as it was.
    QCOMPARE(LogViewProbe(log).text(), text);
}

void LogTimesTest::saveAsOffersTheFormatsAsTypes_data() {
    QTest::addColumn<int>("type"); // -1: as the dialog comes
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("savedAs");
    QTest::addColumn<QString>("firstLine");
    const QString time = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z");
    // The test also looks at how this pattern begins: "^MSG" marks the as-shown format, whose
    // lines end in CR LF, while the other two end in LF.
    const QString shown = QStringLiteral("^MSG Sent: 128 1 2 3 0 134$");
    const QString timed = "^" + time + " MSG Sent: 128 1 2 3 0 134$";
    const QString json = "^\\{\"bytes\":\\[128,1,2,3,0,134\\],\"direction\":\"sent\","
                         "\"fields\":\\[\"128\",\"1\",\"2\",\"3\",\"0\",\"134\"\\],\"time\":\"" +
                         time + "\"\\}$";
    // A name without a suffix gets the chosen type's.
    QTest::newRow("the default: as shown") << -1 << "saved"
                                           << "saved.txt" << shown;
    QTest::newRow("as shown, chosen") << 0 << "saved"
                                      << "saved.txt" << shown;
    QTest::newRow("with times") << 1 << "saved"
                                << "saved.log" << timed;
    QTest::newRow("JSON lines") << 2 << "window"
                                << "window.jsonl" << json;
    // A suffix that names a format picks it, whatever the type shows.
    QTest::newRow("the default type, a .jsonl name") << -1 << "x.jsonl"
                                                     << "x.jsonl" << json;
    QTest::newRow("the default type, a .log name") << -1 << "rig.log"
                                                   << "rig.log" << timed;
    QTest::newRow("JSON lines chosen, a .txt name") << 2 << "notes.txt"
                                                    << "notes.txt" << shown;
    // The suffix is recognised whatever its case, and the name keeps its capitals.
    QTest::newRow("a suffix in capitals") << 0 << "X.JSONL"
                                          << "X.JSONL" << json;
    // Any other suffix is the operator's: kept, in the chosen type.
    QTest::newRow("another suffix, with times") << 1 << "rig.out"
                                                << "rig.out" << timed;
}

// The file dialog offers the formats as its types, the log as shown first and chosen unless the
// operator picks another; the file is written in the type its name's suffix names, else in the
// type chosen, and a name without a suffix gets the type's.
void LogTimesTest::saveAsOffersTheFormatsAsTypes() {
    QFETCH(int, type);
    QFETCH(QString, typed);
    QFETCH(QString, savedAs);
    QFETCH(QString, firstLine);
    LogView log;
    log.appendSent({"128", "1", "2", "3", "0", "134"});
    {
        LogView::ReceivedGroup group(log, 2);
        group.bytes()[0] = 9;
        group.bytes()[1] = 10;
        group.commit();
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(typed);
    QStringList offered;
    QString preselected;
    // Set up before saveAs, which stays inside the modal dialog until it closes; the handler runs
    // meanwhile and fills these locals by reference.
    whenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        offered = dialog->nameFilters();
        // Read before the handler picks another type, or the default could no longer be seen.
        preselected = dialog->selectedNameFilter();
        if (type >= 0)
            dialog->selectNameFilter(LogViewProbe::saveTypes()[type]);
        chooseInSaveDialog(dialog, path);
    });
    LogViewProbe(log).saveAs();
    QCOMPARE(offered, LogViewProbe::saveTypes());
    // Spelled out as well as compared with the probe's list, so that a change of wording or order
    // shows up here. The type numbers in the rows are indexes into this list.
    QCOMPARE(offered, (QStringList{"Log as shown (*.txt)", "Log with times (*.log)",
                                   "JSON lines (*.jsonl)"}));
    QCOMPARE(preselected, offered[0]);
    // The folder holds exactly this one file: nothing under the typed name when a suffix was
    // added, and nothing left over from writing.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{savedAs});
    const QList<QByteArray> lines =
        linesOf(readAll(dir.filePath(savedAs)), firstLine.startsWith("^MSG") ? "\r\n" : "\n");
    QCOMPARE(lines.size(), 2);
    QVERIFY2(QRegularExpression(firstLine).match(QString::fromUtf8(lines[0])).hasMatch(),
             lines[0].constData());
}

void LogTimesTest::aNameThatGainsItsSuffixIsAskedAboutBeforeReplacing_data() {
    QTest::addColumn<bool>("replace");
    QTest::newRow("No: the file stays") << false;
    QTest::newRow("Yes: replaced") << true;
}

// The dialog asked about "window", which is free; "window.jsonl" is what would be replaced.
void LogTimesTest::aNameThatGainsItsSuffixIsAskedAboutBeforeReplacing() {
    QFETCH(bool, replace);
    LogView log;
    log.appendSent({"128", "1", "2", "3", "0", "134"});
    QTemporaryDir dir;
    const QString taken = dir.filePath(QStringLiteral("window.jsonl"));
    {
        // The inner block closes the file, so its text is on disk before the dialog runs.
        QFile file(taken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep\n");
    }
    QString asked;
    whenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        dialog->selectNameFilter(LogViewProbe::saveTypes()[2]);
        // Armed inside the first handler and before the name is chosen, since the question comes
        // up only after that.
        whenModalShows<QMessageBox>([&](QMessageBox* box) {
            asked = box->text();
            box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        chooseInSaveDialog(dialog, dir.filePath(QStringLiteral("window")));
    });
    LogViewProbe(log).saveAs();
    // If no box appeared, the text is still empty and the comparison fails.
    QCOMPARE(asked, QStringLiteral("window.jsonl already exists.\nDo you want to replace it?"));
    // Either answer leaves one file: the bare name "window" must not be created, not even after a
    // No.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"window.jsonl"});
    const QByteArray text = readAll(taken);
    if (replace)
        QVERIFY2(text.startsWith("{\"bytes\":[128,1,2,3,0,134]"), text.constData());
    else
        QCOMPARE(text, QByteArray("keep\n"));
}

// Makes main with the application object that widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(LogTimesTest)
#include "tst_log_times.moc"
