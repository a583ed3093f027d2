// The rules by which received bytes reach the window, on a line in memory: grouping, leftovers,
// no take-in while a handler runs, the receive buffer's limit.
#include "MemoryLine.h"
#include "ReceivePump.h"
#include "TestBytes.h"

#include <QtTest>

#include <functional>
#include <random>
#include <vector>

namespace {

// A pump on a line in memory, with a handler the test chooses, and what the handler saw.
struct PumpOnLine {
    MemoryLine line;
    ReceivePump pump{&line};
    std::function<void(int count)> handler;
    QList<int> counts;
    QByteArray received;
    int depth = 0;
    int deepest = 0;

    PumpOnLine() {
        pump.setWaitingBelow([this] { return line.waitingBelow() > 0; });
        QObject::connect(&pump, &ReceivePump::arrived, &pump, [this](quint16 count) {
            deepest = std::max(deepest, ++depth);
            counts.append(count);
            QCOMPARE(int(pump.unread()), int(count));
            if (handler)
                handler(count);
            --depth;
        });
        pump.start();
    }

    void read(int count) {
        for (int i = 0; i < count; ++i)
            received.append(char(pump.take()));
    }
    // The same bytes as read(count), in one copy.
    void readWhole(int count) {
        QByteArray bytes(count, '\0');
        const std::size_t n =
            pump.takeInto(reinterpret_cast<std::uint8_t*>(bytes.data()), std::size_t(count));
        received.append(bytes.left(qsizetype(n)));
    }
    // Turns the event loop until nothing more happens.
    void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
};

} // namespace

class ReceivePumpTest : public QObject {
    Q_OBJECT
private slots:
    void whatCameTogetherIsOneNotice_data();
    void whatCameTogetherIsOneNotice();
    void aLineThatFetchesBySelf_data();
    void aLineThatFetchesBySelf();
    void leftoversAreCountedAgain_data();
    void leftoversAreCountedAgain();
    void nothingIsTakenInWhileAHandlerRuns();
    void fullBufferLeavesTheRestOnTheLine();
    void roomFreedInANestedLoopWaitsForTheHandler();
    void stoppedInsideAHandler();
    void aGroupReadWholeIsItsBytesOneByOne();
};

void ReceivePumpTest::whatCameTogetherIsOneNotice_data() {
    QTest::addColumn<QList<int>>("feeds");
    QTest::addColumn<int>("below");
    QTest::newRow("one byte") << QList<int>{1} << 0;
    QTest::newRow("three feeds before the loop turns") << QList<int>{6, 2, 10} << 0;
    QTest::newRow("a burst larger than one read of the line") << QList<int>{} << 6000;
    QTest::newRow("on the line and below it") << QList<int>{100} << 5000;
}

void ReceivePumpTest::whatCameTogetherIsOneNotice() {
    QFETCH(QList<int>, feeds);
    QFETCH(int, below);
    PumpOnLine p;
    p.handler = [&](int count) { p.read(count); };

    QByteArray sent;
    for (int size : feeds) {
        const QByteArray bytes = pseudoRandomBytes(size, int(sent.size()));
        p.line.feed(bytes);
        sent += bytes;
    }
    if (below > 0) {
        const QByteArray bytes = pseudoRandomBytes(below, 99);
        p.line.feedBelow(bytes);
        sent += bytes;
        if (feeds.isEmpty())
            p.line.waitForReadyRead(0); // the driver's first wake-up
    }
    p.settle();
    QCOMPARE(p.counts, QList<int>{int(sent.size())});
    QVERIFY(p.received == sent);

    // Later bytes are a notice of their own.
    p.line.feed("xy");
    p.settle();
    QCOMPARE(p.counts, (QList<int>{int(sent.size()), 2}));
}

// As a serial port reads its driver: the line takes what comes below by itself until it is full,
// and the pump asks below only once it has seen it full.
void ReceivePumpTest::aLineThatFetchesBySelf_data() {
    QTest::addColumn<QList<int>>("bursts"); // each fed below, then the loop settles
    QTest::addColumn<QList<int>>("notices");
    QTest::newRow("small groups") << QList<int>{16, 16, 1} << QList<int>{16, 16, 1};
    QTest::newRow("one short of full") << QList<int>{4095, 2} << QList<int>{4095, 2};
    QTest::newRow("exactly full") << QList<int>{4096, 3} << QList<int>{4096, 3};
    QTest::newRow("beyond full") << QList<int>{6000, 5} << QList<int>{6000, 5};
    QTest::newRow("beyond the receive buffer") << QList<int>{8192 + 500} << QList<int>{8192, 500};
}

void ReceivePumpTest::aLineThatFetchesBySelf() {
    QFETCH(QList<int>, bursts);
    QFETCH(QList<int>, notices);
    PumpOnLine p;
    p.pump.setSourceLimit(4096);
    p.line.fetchBelowUpTo(4096);
    p.handler = [&](int count) { p.read(count); };
    QByteArray sent;
    for (int size : bursts) {
        const QByteArray bytes = pseudoRandomBytes(size, int(sent.size()));
        p.line.feedBelow(bytes);
        sent += bytes;
        p.settle();
    }
    QCOMPARE(p.counts, notices);
    QVERIFY(p.received == sent);
    QCOMPARE(p.line.waiting(), 0);
}

void ReceivePumpTest::leftoversAreCountedAgain_data() {
    QTest::addColumn<int>("readPerNotice");
    QTest::addColumn<bool>("grouped"); // each read of the line a group (the unread moved ahead)
    QTest::newRow("handler reads all") << -1 << false;
    QTest::newRow("handler reads one") << 1 << false;
    QTest::newRow("handler reads none") << 0 << false;
    QTest::newRow("handler reads three: into the next burst") << 3 << false;
    QTest::newRow("grouped, handler reads one") << 1 << true;
    QTest::newRow("grouped, handler reads three") << 3 << true;
}

// Also: a notice tells when its oldest unread byte was read, leftovers or not.
void ReceivePumpTest::leftoversAreCountedAgain() {
    QFETCH(int, readPerNotice);
    QFETCH(bool, grouped);
    PumpOnLine p;
    p.pump.setSource(&p.line, grouped);
    std::int64_t readTime = 0;
    p.pump.setReadTime([&readTime] { return readTime; });
    std::vector<std::pair<int, std::int64_t>> unreadBursts; // bytes left of each, its read time
    int lastReads = 0;
    p.handler = [&](int count) {
        QCOMPARE(p.pump.oldestReadTime(), unreadBursts.front().second);
        lastReads = readPerNotice < 0 ? count : std::min(readPerNotice, count);
        p.read(lastReads);
        for (int left = lastReads; left > 0;) {
            const int taken = std::min(left, unreadBursts.front().first);
            left -= taken;
            if ((unreadBursts.front().first -= taken) == 0)
                unreadBursts.erase(unreadBursts.begin());
        }
    };

    int unread = 0;
    QByteArray all;
    for (const QByteArray& burst : {QByteArray("frame1"), QByteArray("ab"), QByteArray("0123")}) {
        const int before = int(p.counts.size());
        readTime += 100;
        unreadBursts.emplace_back(int(burst.size()), readTime);
        p.line.feed(burst);
        all += burst;
        p.settle();
        QCOMPARE(p.counts.size(), before + 1);
        QCOMPARE(p.counts.last(), unread + int(burst.size())); // leftovers plus the new bytes
        unread = p.counts.last() - lastReads;
        QCOMPARE(int(p.pump.unread()), unread);
        // No new bytes, no new notice, however many are left unread.
        p.pump.lookForWaitingBytes();
        p.settle();
        QCOMPARE(p.counts.size(), before + 1);
    }
    QCOMPARE(p.received, all.left(p.received.size()));
}

void ReceivePumpTest::nothingIsTakenInWhileAHandlerRuns() {
    PumpOnLine p;
    p.handler = [&](int count) {
        if (p.counts.size() == 1) {
            p.read(1);
            // A message box is up while more bytes come: they stay on the line.
            p.line.feed("later");
            QEventLoop modal;
            QTimer::singleShot(20, &modal, &QEventLoop::quit);
            modal.exec();
            QCOMPARE(int(p.pump.unread()), count - 1);
            QCOMPARE(p.line.waiting(), 5);
        } else {
            p.read(count);
        }
    };
    p.line.feed("first");
    // Noticed after the box without further traffic.
    QTRY_COMPARE(p.counts.size(), 2);
    QCOMPARE(p.deepest, 1);
    QCOMPARE(p.counts, (QList<int>{5, 4 + 5}));
    QCOMPARE(p.received, QByteArray("firstlater"));
}

void ReceivePumpTest::fullBufferLeavesTheRestOnTheLine() {
    PumpOnLine p;
    const int capacity = int(p.pump.capacity());
    QCOMPARE(capacity, 8192);
    bool reading = false;
    p.handler = [&](int count) {
        if (reading)
            p.read(count);
    };

    const QByteArray sent = pseudoRandomBytes(2 * capacity + 100, 7);
    p.line.feed(sent);
    p.settle();
    QCOMPARE(p.counts, QList<int>{capacity});
    QCOMPARE(p.line.waiting(), sent.size() - capacity); // waits where it is, not in memory

    // The handler left all of it: nothing more is taken in until it reads.
    p.pump.lookForWaitingBytes();
    p.settle();
    QCOMPARE(p.counts.size(), 1);

    // Newer bytes cannot come in either while it is full.
    p.line.feed("!");
    p.settle();
    QCOMPARE(p.counts.size(), 1);

    // One byte read makes room: what waits on the line comes in, counted with the leftovers.
    reading = true;
    p.read(1);
    QTRY_COMPARE(p.received.size(), sent.size() + 1);
    QCOMPARE(p.counts.value(1), capacity);
    QVERIFY(p.received == sent + "!");
    QVERIFY(*std::max_element(p.counts.begin(), p.counts.end()) <= capacity);
}

void ReceivePumpTest::roomFreedInANestedLoopWaitsForTheHandler() {
    PumpOnLine p;
    const int capacity = int(p.pump.capacity());
    p.handler = [&](int count) {
        if (count == capacity && p.received.isEmpty()) {
            p.read(1); // room for one more, while a box is up
            QEventLoop modal;
            QTimer::singleShot(20, &modal, &QEventLoop::quit);
            modal.exec();
            QCOMPARE(int(p.pump.unread()), capacity - 1);
        } else {
            p.read(count);
        }
    };
    const QByteArray sent = pseudoRandomBytes(capacity + 100, 3);
    p.line.feed(sent);
    QTRY_COMPARE(p.received.size(), sent.size());
    QCOMPARE(p.deepest, 1);
    QVERIFY(p.received == sent);
}

void ReceivePumpTest::stoppedInsideAHandler() {
    PumpOnLine p;
    p.handler = [&](int) {
        p.line.feed("more");
        p.pump.stop(); // the port closed under the handler
    };
    p.line.feed("abc");
    p.settle();
    QCOMPARE(p.counts, QList<int>{3});
    QCOMPARE(int(p.pump.unread()), 0);
    QVERIFY(p.pump.empty());

    // Started again: only what comes from now on counts.
    p.handler = [&](int count) { p.read(count); };
    p.line.read(p.line.bytesAvailable());
    p.pump.start();
    p.line.feed("new");
    p.settle();
    QCOMPARE(p.counts, (QList<int>{3, 3}));
    QCOMPARE(p.received, QByteArray("new"));
}

// A handler that stores its group with one copy gets what reading it byte by byte gives: across
// the ring's end, never more than is unread, and a full buffer's room freed as by take().
void ReceivePumpTest::aGroupReadWholeIsItsBytesOneByOne() {
    PumpOnLine p;
    const int capacity = int(p.pump.capacity());
    bool reading = true;
    p.handler = [&](int count) {
        if (!reading)
            return;
        if (p.counts.size() == 1)
            p.read(count - 1000); // leaves 1000, so the next group wraps at the ring's end
        else
            p.readWhole(count);
    };
    const QByteArray first = pseudoRandomBytes(capacity, 1);
    const QByteArray second = pseudoRandomBytes(3000, 2);
    p.line.feed(first);
    p.settle();
    p.line.feed(second);
    p.settle();
    QCOMPARE(p.counts, (QList<int>{capacity, 1000 + 3000}));
    QVERIFY(p.received == first + second);
    QCOMPARE(int(p.pump.unread()), 0);
    // Asked for more than is unread: what there is.
    std::uint8_t spare[4];
    QCOMPARE(p.pump.takeInto(spare, sizeof spare), std::size_t(0));

    // Full: the handler leaves it all; one byte taken whole makes room, and the rest comes.
    reading = false;
    const QByteArray flood = pseudoRandomBytes(2 * capacity + 100, 3);
    p.line.feed(flood);
    p.settle();
    QCOMPARE(p.counts.last(), capacity);
    QCOMPARE(p.line.waiting(), flood.size() - capacity);
    reading = true;
    p.readWhole(1);
    QTRY_COMPARE(p.received.size(), first.size() + second.size() + flood.size());
    QVERIFY(p.received == first + second + flood);
}

QTEST_GUILESS_MAIN(ReceivePumpTest)
#include "tst_receive_pump.moc"
