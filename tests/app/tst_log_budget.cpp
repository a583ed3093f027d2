/*
 * Checks the budget's arithmetic on made-up host figures, then its bounds on the real host. Each
 * table row gives the physical memory, three pairs of limit and use, and the budget expected; the
 * test packs them into one HostMemory::Figures and asks LogMemoryBudget::fromFigures. The last
 * case needs no table and holds on a host of any size.
 */
#include "LogMemoryBudget.h"

#include <QTest>

// The log's budget: half the physical memory, or half the room a limit over the process left,
// whichever is least; never below the minimum, none when the host says nothing.
class LogBudgetTest : public QObject {
    Q_OBJECT
private slots:
    void theLeastShareHolds_data();
    void theLeastShareHolds();
    void thisHostGivesABudget();
};

namespace {
// The cast makes products such as 24 * GB 64-bit; in int they would overflow.
constexpr quint64 MB = quint64(1) << 20;
constexpr quint64 GB = quint64(1) << 30;
} // namespace

// A limit of 0 stands for no limit, and the zeros are written 0ull because QTest requires each
// value to have its column's exact type.
void LogBudgetTest::theLeastShareHolds_data() {
    QTest::addColumn<quint64>("physical");
    QTest::addColumn<quint64>("groupLimit");
    QTest::addColumn<quint64>("groupUsed");
    QTest::addColumn<quint64>("asLimit");
    QTest::addColumn<quint64>("asUsed");
    QTest::addColumn<quint64>("dataLimit");
    QTest::addColumn<quint64>("dataUsed");
    QTest::addColumn<quint64>("budget");

    QTest::newRow("physical memory alone")
        << 24 * GB << 0ull << 0ull << 0ull << 0ull << 0ull << 0ull << 12 * GB;
    // (1024 - 200) / 2 = 412 MB, below the 12 GB physical share.
    QTest::newRow("a control group under it")
        << 24 * GB << 1 * GB << 200 * MB << 0ull << 0ull << 0ull << 0ull << 412 * MB;
    QTest::newRow("a control group over it")
        << 4 * GB << 64 * GB << 1 * GB << 0ull << 0ull << 0ull << 0ull << 2 * GB;
    QTest::newRow("the address space, less what is mapped")
        << 24 * GB << 0ull << 0ull << 2 * GB << 600 * MB << 0ull << 0ull << 724 * MB;
    QTest::newRow("the data segments, less what they hold")
        << 24 * GB << 0ull << 0ull << 0ull << 0ull << 1 * GB << 100 * MB << 462 * MB;
    // The shares are 1 GB, 1.5 GB and (2048 - 500) / 2 = 774 MB, so the data segments decide.
    QTest::newRow("the tightest of three")
        << 24 * GB << 3 * GB << 1 * GB << 4 * GB << 1 * GB << 2 * GB << 500 * MB << 774 * MB;
    // Use exceeds the limit here: an unsigned difference would wrap to a huge room and let the 12
    // GB physical share win.
    QTest::newRow("a limit already reached gives the minimum")
        << 24 * GB << 1 * GB << 2 * GB << 0ull << 0ull << 0ull << 0ull
        << quint64(LogMemoryBudget::MinimumBytes);
    // Physical memory of 0 means unknown, not a share of zero, so 1 GB / 2 decides.
    QTest::newRow("a limit without physical memory known")
        << 0ull << 0ull << 0ull << 1 * GB << 0ull << 0ull << 0ull << 512 * MB;
    QTest::newRow("nothing known: no budget")
        << 0ull << 0ull << 0ull << 0ull << 0ull << 0ull << 0ull << 0ull;
}

void LogBudgetTest::theLeastShareHolds() {
    QFETCH(quint64, physical);
    QFETCH(quint64, groupLimit);
    QFETCH(quint64, groupUsed);
    QFETCH(quint64, asLimit);
    QFETCH(quint64, asUsed);
    QFETCH(quint64, dataLimit);
    QFETCH(quint64, dataUsed);
    QFETCH(quint64, budget);
    HostMemory::Figures f;
    f.physical = physical;
    f.group = {groupLimit, groupUsed};
    f.addressSpace = {asLimit, asUsed};
    f.data = {dataLimit, dataUsed};
    QCOMPARE(quint64(LogMemoryBudget::fromFigures(f)), budget);
}

// The host's own figures: its physical memory is known, and the budget is at most half of it.
void LogBudgetTest::thisHostGivesABudget() {
    const HostMemory::Figures f = HostMemory::figures();
    QVERIFY(f.physical > 0);
    const quint64 budget = LogMemoryBudget::forThisProcess();
    QVERIFY(budget >= LogMemoryBudget::MinimumBytes);
    // Where half the memory is below the minimum, the minimum is the upper bound too.
    QVERIFY(budget <= std::max<quint64>(f.physical / 2, LogMemoryBudget::MinimumBytes));
    qInfo("physical memory %.1f GB, the log's budget %.1f GB", double(f.physical) / 1e9,
          double(budget) / 1e9);
}

QTEST_GUILESS_MAIN(LogBudgetTest)
#include "tst_log_budget.moc"
