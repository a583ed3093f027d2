// The rules of a rate change, on a line in memory whose output leaves only when the test lets
// it: the output queued before the change leaves at the old rate, the line is quiet for 18
// characters, the new rate applies; bytes sent meanwhile follow at the new rate; rates asked for
// meanwhile are only noted, the last one wins; a refused rate keeps the old one; a cancel ends it.
#include "LineFacts.h"
#include "MemoryLine.h"
#include "RateChange.h"
#include "RateChanging.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Generous: the longest change here is a stalled drain of about 1.4 s; a loaded machine must
// not turn this into a failure.
constexpr int ChangeEndsWithinMs = 15000;

QByteArray countingBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        bytes[i] = char(i);
    return bytes;
}

void queue(MemoryLine& line, const QByteArray& bytes) {
    line.send(bytes.constData(), bytes.size());
}

// Lets the line transmit whatever is pending until no change is in flight.
bool runToTheEnd(MemoryLine& line, RateChange& change) {
    QElapsedTimer clock;
    clock.start();
    while (change.inFlight() || line.outputPending() > 0) {
        if (clock.elapsed() > ChangeEndsWithinMs)
            return false;
        line.transmit();
        QTest::qWait(5);
    }
    return true;
}

} // namespace

class RateChangeTest : public QObject {
    Q_OBJECT
private slots:
    void queuedOutputLeavesAtTheOldRate_data();
    void queuedOutputLeavesAtTheOldRate();
    void stalledLineChangesAfterItsTime();
    void bytesSentDuringAChangeFollowAtTheNewRate();
    void ratesAskedForDuringAChange_data();
    void ratesAskedForDuringAChange();
    void rateTheLineRunsAtLeavesItAlone_data();
    void rateTheLineRunsAtLeavesItAlone();
    void refusedRateKeepsTheOldOne();
    void cancelEndsTheChange_data();
    void cancelEndsTheChange();
};

void RateChangeTest::queuedOutputLeavesAtTheOldRate_data() {
    QTest::addColumn<qint32>("from");
    QTest::addColumn<qint32>("to");
    QTest::addColumn<int>("queued");

    QTest::newRow("nothing queued") << 115200 << 9600 << 0;
    QTest::newRow("one frame queued") << 9600 << 115200 << 6;
    QTest::newRow("a full queue") << 115200 << 9600 << LineFacts::QueueSize;
    QTest::newRow("a slow line: a pause of 600 ms") << 300 << 9600 << 10;
    QTest::newRow("2 baud: the pause stops at a second") << 2 << 9600 << 0;
}

void RateChangeTest::queuedOutputLeavesAtTheOldRate() {
    QFETCH(qint32, from);
    QFETCH(qint32, to);
    QFETCH(int, queued);

    MemoryLine line;
    line.setRate(from);
    const QByteArray before = countingBytes(queued);
    queue(line, before);
    RateChange change(line);
    change.request(to);
    QVERIFY(change.inFlight());

    // The line lets the queue go in pieces; no rate applies under it.
    while (line.outputPending() > 0) {
        QTest::qWait(5);
        QVERIFY2(line.ratesApplied().isEmpty(), "the rate changed under queued output");
        line.transmit(std::max(1, queued / 4));
    }
    QElapsedTimer quiet;
    quiet.start();
    QTRY_VERIFY_WITH_TIMEOUT(!change.inFlight(), ChangeEndsWithinMs);
    const qint64 pauseMs =
        std::min(LineFacts::characterTimeMs(RateChange::CharactersBeforeChange, from),
                 RateChange::LongestPauseMs);
    QVERIFY2(quiet.elapsed() >= pauseMs, qPrintable(QString::number(quiet.elapsed())));
    QCOMPARE(line.ratesApplied(), QList<qint32>{to});
    QCOMPARE(line.currentRate(), to);
    if (queued > 0) {
        QCOMPARE(line.sent().size(), 1);
        QCOMPARE(line.sent().first().rate, from);
    }
    QVERIFY(line.sentBytes() == before);

    // Past the change a byte goes at once.
    change.send('\x5a');
    QCOMPARE(line.outputPending(), 1);
}

void RateChangeTest::stalledLineChangesAfterItsTime() {
    MemoryLine line;
    line.setRate(115200);
    queue(line, countingBytes(LineFacts::QueueSize));
    RateChange change(line);
    QElapsedTimer clock;
    clock.start();
    change.request(9600);

    // Nothing ever leaves: the change waits for the time the queue needs, plus its margin.
    QTRY_VERIFY_WITH_TIMEOUT(!change.inFlight(), ChangeEndsWithinMs);
    const qint64 needMs = LineFacts::characterTimeMs(LineFacts::QueueSize, 115200);
    QVERIFY2(clock.elapsed() >= needMs + RateChange::DrainMarginMs,
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(line.ratesApplied(), QList<qint32>{9600});
    QCOMPARE(line.outputPending(), qint64(LineFacts::QueueSize));
}

void RateChangeTest::bytesSentDuringAChangeFollowAtTheNewRate() {
    MemoryLine line;
    line.setRate(9600);
    const QByteArray before = countingBytes(10);
    queue(line, before);
    RateChange change(line);
    change.request(115200);

    const QByteArray frame("\x80\x01\x02\x03\x04\x8a", 6);
    for (char byte : frame)
        change.send(byte);
    QCOMPARE(change.heldBack(), qint64(frame.size()));
    QCOMPARE(line.outputPending(), qint64(before.size()));

    line.transmit();
    QTRY_VERIFY_WITH_TIMEOUT(!change.inFlight(), ChangeEndsWithinMs);
    QCOMPARE(change.heldBack(), 0);
    line.transmit();
    QCOMPARE(line.sent().size(), 2);
    QCOMPARE(line.sent().at(0).rate, 9600);
    QVERIFY(line.sent().at(0).bytes == before);
    QCOMPARE(line.sent().at(1).rate, 115200);
    QVERIFY(line.sent().at(1).bytes == frame);
}

void RateChangeTest::ratesAskedForDuringAChange_data() {
    QTest::addColumn<QList<qint32>>("asked");
    QTest::addColumn<QList<qint32>>("applied");

    QTest::newRow("the last one differs: it follows")
        << QList<qint32>{300, 1200, 57600} << QList<qint32>{300, 57600};
    QTest::newRow("back to the one in flight: nothing follows")
        << QList<qint32>{300, 1200, 300} << QList<qint32>{300};
    QTest::newRow("back to the old rate") << QList<qint32>{300, 9600} << QList<qint32>{300, 9600};
    QTest::newRow("0 keeps the rate: nothing follows")
        << QList<qint32>{300, 0} << QList<qint32>{300};
    QTest::newRow("a negative rate: nothing follows")
        << QList<qint32>{300, -5} << QList<qint32>{300};
}

void RateChangeTest::ratesAskedForDuringAChange() {
    QFETCH(QList<qint32>, asked);
    QFETCH(QList<qint32>, applied);

    MemoryLine line;
    line.setRate(9600);
    queue(line, countingBytes(100)); // held until every rate is asked for
    RateChange change(line);
    for (qint32 rate : asked) {
        change.request(rate);
        QVERIFY(change.inFlight());
    }
    QVERIFY(line.ratesApplied().isEmpty());

    QVERIFY(runToTheEnd(line, change));
    // A follow-up begins as the change before it ends: with none running, none is left.
    QVERIFY(!changeMayRunLater(change));
    QCOMPARE(line.ratesApplied(), applied);
}

void RateChangeTest::rateTheLineRunsAtLeavesItAlone_data() {
    QTest::addColumn<qint32>("asked");
    QTest::newRow("the rate it runs at") << 4800;
    QTest::newRow("0 keeps the rate") << 0;
}

void RateChangeTest::rateTheLineRunsAtLeavesItAlone() {
    QFETCH(qint32, asked);

    MemoryLine line;
    line.setRate(4800);
    RateChange change(line);
    change.request(asked);
    QVERIFY2(!change.inFlight(), "the line paused for a rate it runs at");
    change.send('\x5a');
    QCOMPARE(line.outputPending(), 1);
    QVERIFY(!changeMayRunLater(change));
    QVERIFY(line.ratesApplied().isEmpty());
}

void RateChangeTest::refusedRateKeepsTheOldOne() {
    MemoryLine line;
    line.setRate(9600);
    line.refuseRate(57600);
    RateChange change(line);
    QSignalSpy refused(&change, &RateChange::refused);
    change.request(57600);
    change.send('\x77');

    QTRY_VERIFY_WITH_TIMEOUT(!change.inFlight(), ChangeEndsWithinMs);
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.first().first().value<qint32>(), 57600);
    QCOMPARE(line.currentRate(), 9600);
    // What was held back goes anyway, at the rate the line kept.
    line.transmit();
    QCOMPARE(line.sent().size(), 1);
    QCOMPARE(line.sent().first().rate, 9600);
    QVERIFY(line.sent().first().bytes == "\x77");
}

void RateChangeTest::cancelEndsTheChange_data() {
    QTest::addColumn<bool>("inPause");
    QTest::newRow("cancelled while draining") << false;
    QTest::newRow("cancelled while pausing") << true;
}

void RateChangeTest::cancelEndsTheChange() {
    QFETCH(bool, inPause);

    MemoryLine line;
    line.setRate(300); // a pause of 600 ms
    if (!inPause)
        queue(line, countingBytes(10));
    RateChange change(line);
    change.request(9600);
    change.request(57600); // a follow-up, noted
    change.send('\x77');
    QVERIFY(change.inFlight());

    change.cancel();
    QVERIFY(!change.inFlight());
    QCOMPARE(change.heldBack(), 0);
    line.transmit();
    QVERIFY(!changeMayRunLater(change)); // the pause would have ended in 600 ms
    QVERIFY(line.ratesApplied().isEmpty());
    QVERIFY(!line.sentBytes().contains('\x77'));

    // A later change starts afresh.
    change.request(1200);
    QVERIFY(runToTheEnd(line, change));
    QCOMPARE(line.ratesApplied(), QList<qint32>{1200});
}

QTEST_GUILESS_MAIN(RateChangeTest)
#include "tst_rate_change_rules.moc"
