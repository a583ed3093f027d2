// How the holds a look found are weighed: which way holds the device, and whom the message
// names. The look gathers the facts from the host; this is the rule alone.
#include "HoldVerdict.h"

#include <QtTest>

// Test columns keep their values by metatype, which these macros declare for the types of the
// rule. They specialise a Qt template and so have to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(HoldFacts)
Q_DECLARE_METATYPE(PortProbe::Status)
Q_DECLARE_METATYPE(PortProbe::Hold)

namespace {

// The three process numbers differ because the test compares only the number: naming the wrong
// process shows up as 101, 202 or 303.
const HostProcess Opener{101, QStringLiteral("cat")};
const HostProcess Locker{202, QStringLiteral("minicom")};
const HostProcess Flocker{303, QStringLiteral("picocom")};
const QString LockPath = QStringLiteral("/run/lock/LCK..ttyUSB0");

// Builds the facts of one row by chaining: each call sets its own part and returns the same
// object, so whatever a row does not mention keeps the default of HoldFacts.
struct Facts {
    HoldFacts facts;
    Facts& exclusive() {
        facts.exclusiveMode = true;
        return *this;
    }
    // Kept apart from exclusive(): without an opener or a lock file, a refused open means a stale
    // exclusive mode, while the mode alone leaves the device free.
    Facts& refused() {
        facts.refusedExclusive = true;
        return *this;
    }
    // The flock and its holder are separate facts, so std::nullopt still records a flock, only
    // with nobody to name.
    Facts& flock(std::optional<HostProcess> holder) {
        facts.flocked = true;
        facts.flockHolder = holder;
        return *this;
    }
    Facts& lockFile(const HostProcess& holder) {
        facts.lockFileHolder = holder;
        facts.lockFile = LockPath;
        return *this;
    }
    // Sets a path but no holder, unlike lockFile(), which sets both.
    Facts& pending() {
        facts.pendingLockFile = LockPath;
        return *this;
    }
    Facts& open(const HostProcess& process) {
        facts.openers.append(process);
        return *this;
    }
    // Rows still spell out HoldFacts(...), because streaming into a row takes the type of its
    // argument and would otherwise store a Facts in a HoldFacts column.
    operator HoldFacts() const { return facts; }
};

} // namespace

class HoldVerdictTest : public QObject {
    Q_OBJECT
private slots:
    void verdict_data();
    void verdict();
};

// holderSeen tells whether the named holder itself is among the openers, not whether there is any
// opener.
void HoldVerdictTest::verdict_data() {
    QTest::addColumn<HoldFacts>("facts");
    QTest::addColumn<PortProbe::Status>("status");
    QTest::addColumn<PortProbe::Hold>("how");
    QTest::addColumn<qint64>("holder"); // 0: nobody named
    QTest::addColumn<bool>("holderSeen");
    QTest::addColumn<QString>("lockFile");
    using S = PortProbe::Status;
    using H = PortProbe::Hold;
    const QString none;

    QTest::newRow("nothing: free")
        << HoldFacts(Facts()) << S::Free << H::None << qint64(0) << false << none;
    QTest::newRow("exclusive mode left behind, opened anyway (root): free")
        << HoldFacts(Facts().exclusive()) << S::Free << H::None << qint64(0) << false << none;
    // With no opener and no lock file there is nobody to blame, so the refusal gives a status of
    // its own instead of Held.
    QTest::newRow("exclusive mode left behind, open refused: stale exclusive")
        << HoldFacts(Facts().refused()) << S::StaleExclusive << H::None << qint64(0) << false
        << none;
    QTest::newRow("plain open") << HoldFacts(Facts().open(Opener)) << S::Held << H::OpenOnly
                                << Opener.pid << true << none;
    // Exclusive mode changes only how the device is held: the same opener without it gives
    // OpenOnly.
    QTest::newRow("exclusive mode of a live opener")
        << HoldFacts(Facts().exclusive().open(Opener)) << S::Held << H::ExclusiveMode << Opener.pid
        << true << none;
    QTest::newRow("open refused for exclusive mode, opener seen")
        << HoldFacts(Facts().refused().open(Opener)) << S::Held << H::ExclusiveMode << Opener.pid
        << true << none;
    // Process 303 is named and only 101 is among the openers, so holderSeen is false.
    QTest::newRow("flock: its holder is named, not another opener")
        << HoldFacts(Facts().flock(Flocker).open(Opener)) << S::Held << H::Flock << Flocker.pid
        << false << none;
    QTest::newRow("flock of a holder the host does not name")
        << HoldFacts(Facts().flock(std::nullopt)) << S::Held << H::Flock << qint64(0) << false
        << none;
    // The lock file loses as the way of holding, yet its path is still reported.
    QTest::newRow("flock outweighs a lock file")
        << HoldFacts(Facts().flock(Flocker).lockFile(Locker)) << S::Held << H::Flock << Flocker.pid
        << false << LockPath;
    QTest::newRow("lock file of another user's process: all that shows")
        << HoldFacts(Facts().lockFile(Locker)) << S::Held << H::LockFile << Locker.pid << false
        << LockPath;
    // Process 202 both wrote the lock file and is among the openers, which makes holderSeen true;
    // in the next row only 101 is, and it is false.
    QTest::newRow("lock file of a process seen with the device open")
        << HoldFacts(Facts().lockFile(Locker).open(Locker)) << S::Held << H::LockFile << Locker.pid
        << true << LockPath;
    QTest::newRow("lock file names its writer, though another has the device open too")
        << HoldFacts(Facts().lockFile(Locker).open(Opener)) << S::Held << H::LockFile << Locker.pid
        << false << LockPath;
    // The lock file turns what would be a stale exclusive mode into a hold and supplies the
    // holder, but the way stays ExclusiveMode.
    QTest::newRow("exclusive mode and a lock file, holder unseen: the lock file names it")
        << HoldFacts(Facts().refused().lockFile(Locker)) << S::Held << H::ExclusiveMode
        << Locker.pid << false << LockPath;
    QTest::newRow("exclusive mode and a lock file, opener seen: the opener is named")
        << HoldFacts(Facts().exclusive().lockFile(Locker).open(Opener)) << S::Held
        << H::ExclusiveMode << Opener.pid << true << LockPath;
    QTest::newRow("lock file being written") << HoldFacts(Facts().pending()) << S::LockPending
                                             << H::None << qint64(0) << false << LockPath;
    // The unfinished lock file is weighed before the stale mode.
    QTest::newRow("lock file being written, and exclusive mode left behind")
        << HoldFacts(Facts().pending().refused()) << S::LockPending << H::None << qint64(0) << false
        << LockPath;
    // Once an opener decides the verdict, the path of the unfinished lock file is dropped, whereas
    // that of a finished one is kept in the rows above.
    QTest::newRow("a live opener outweighs a lock file being written")
        << HoldFacts(Facts().pending().open(Opener)) << S::Held << H::OpenOnly << Opener.pid << true
        << none;
}

void HoldVerdictTest::verdict() {
    QFETCH(HoldFacts, facts);
    QFETCH(PortProbe::Status, status);
    QFETCH(PortProbe::Hold, how);
    QFETCH(qint64, holder);
    QFETCH(bool, holderSeen);
    QFETCH(QString, lockFile);

    const PortProbe probe = holdVerdict(facts);
    QCOMPARE(probe.status, status);
    QCOMPARE(probe.how, how);
    // A probe without a holder is compared as 0, matching the rows that name nobody.
    QCOMPARE(probe.holder ? probe.holder->pid : qint64(0), holder);
    QCOMPARE(probe.holderSeen, holderSeen);
    QCOMPARE(probe.lockFile, lockFile);
}

QTEST_GUILESS_MAIN(HoldVerdictTest)
#include "tst_hold_verdict.moc"
