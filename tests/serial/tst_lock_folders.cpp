// Lock folders are judged by their own handle: a folder reached through a link, or owned by
// another user than root, is none; and a link swapped while a port is being claimed redirects
// no look, removal or creation of a lock file into a folder of someone else.
#include "DeviceClaim.h"
#include "DeviceHolder.h"
#include "PtyPeer.h"

#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int ThirdUser = 65533;

bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

QByteArray textPid(qint64 pid) {
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

// What a folder holds: each entry with its file number and content.
QStringList contentsOf(const QString& folder) {
    QStringList entries;
    const QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QFile file(entry.filePath());
        const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        struct stat node {};
        ::lstat(QFile::encodeName(entry.filePath()).constData(), &node);
        entries << QStringLiteral("%1 %2 %3")
                       .arg(entry.fileName())
                       .arg(node.st_ino)
                       .arg(QString::fromLatin1(content.toHex()));
    }
    return entries;
}

} // namespace

class LockFoldersTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void whatCountsAsALockFolder_data();
    void whatCountsAsALockFolder();
    void swappedLinkRedirectsNothing();

private:
    QString m_base;  // root's folder for this test, reached without links
    QString m_third; // another user's folder
    QString m_bait;  // the name of a lock file that looks stale by every rule
    std::unique_ptr<PtyPeer> m_peer;
    std::unique_ptr<QTemporaryDir> m_scratch;
};

void LockFoldersTest::init() {
    if (::geteuid() != 0)
        QSKIP("needs root: the folders belong to root and to another user");
    m_peer = std::make_unique<PtyPeer>(QStringLiteral("ttyZS%1").arg(::getpid()));
    QVERIFY(m_peer->isOpen());
    m_scratch = std::make_unique<QTemporaryDir>(QStringLiteral("/run/lock/zeltor-folders-XXXXXX"));
    QVERIFY(m_scratch->isValid());
    m_base = m_scratch->path();
    QVERIFY(::chmod(QFile::encodeName(m_base).constData(), 0755) == 0);
    m_third = m_base + QStringLiteral("/third");
    QVERIFY(QDir().mkdir(m_third));
    m_bait = QStringLiteral("LCK..") + QFileInfo(m_peer->linkPath()).fileName();
    QVERIFY(writeFile(m_third + QLatin1Char('/') + m_bait, textPid(DeviceHolder::deadPid())));
    for (const QString& path : {m_third, m_third + QLatin1Char('/') + m_bait})
        QVERIFY(::chown(QFile::encodeName(path).constData(), ThirdUser, ThirdUser) == 0);
}

void LockFoldersTest::whatCountsAsALockFolder_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("counts");
    QTest::newRow("root's own folder") << QStringLiteral("real") << true;
    QTest::newRow("a link to another user's folder") << QStringLiteral("link") << false;
    QTest::newRow("a link to root's own folder") << QStringLiteral("link to real") << false;
    QTest::newRow("a folder below a link") << QStringLiteral("below link") << false;
    QTest::newRow("another user's folder") << QStringLiteral("third") << false;
}

void LockFoldersTest::whatCountsAsALockFolder() {
    QFETCH(QString, folder);
    QFETCH(bool, counts);
    const QString real = m_base + QStringLiteral("/real");
    QVERIFY(QDir().mkdir(real));
    QVERIFY(QDir().mkdir(real + QStringLiteral("/inner")));
    QVERIFY(QFile::link(m_third, m_base + QStringLiteral("/link")));
    QVERIFY(QFile::link(real, m_base + QStringLiteral("/link to real")));
    const QString path = folder == QLatin1String("below link")
                             ? m_base + QStringLiteral("/link to real/inner")
                             : m_base + QLatin1Char('/') + folder;
    // A stale lock file where the path leads: removed only in a folder that counts.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target != m_third)
        QVERIFY(writeFile(target + QLatin1Char('/') + m_bait, textPid(DeviceHolder::deadPid())));
    const QStringList thirdBefore = contentsOf(m_third);

    DeviceClaim claim(m_peer->linkPath(), {path});
    QVERIFY(claim.probe().isFree());
    QCOMPARE(claim.lockFolderWritable(), counts);
    QCOMPARE(QFileInfo::exists(target + QLatin1Char('/') + m_bait), !counts);
    if (target == m_third)
        QCOMPARE(contentsOf(m_third), thirdBefore);
}

void LockFoldersTest::swappedLinkRedirectsNothing() {
    // "lockdev" is now root's folder, now a link to the third user's: a helper thread swaps the
    // two names as fast as it can while the port's claims look, remove and make lock files.
    const QByteArray base = QFile::encodeName(m_base);
    QVERIFY(QDir().mkdir(m_base + QStringLiteral("/lockdev")));
    QVERIFY(QFile::link(m_third, m_base + QStringLiteral("/other")));
    const int baseFd = ::open(base.constData(), O_RDONLY | O_DIRECTORY);
    const int realFd = ::open((base + "/lockdev").constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(baseFd >= 0 && realFd >= 0);
    const auto closeFolders = qScopeGuard([&] {
        ::close(realFd);
        ::close(baseFd);
    });
    const QStringList thirdBefore = contentsOf(m_third);
    const QByteArray bait = QFile::encodeName(m_bait);
    const QByteArray staleContent = textPid(DeviceHolder::deadPid());

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        while (!stop) {
            if (::syscall(SYS_renameat2, baseFd, "lockdev", baseFd, "other", RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });
    const auto stopSwapping = qScopeGuard([&] {
        stop = true;
        swapper.join();
    });

    constexpr int Rounds = 300;
    int judgedReal = 0; // claims that met root's folder
    int refused = 0;    // claims that met the link and took no folder
    for (int round = 0; round < Rounds; ++round) {
        // A stale lock file in the real folder, wherever its name is at the moment.
        const int fd = ::openat(realFd, bait.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QVERIFY(::write(fd, staleContent.constData(), size_t(staleContent.size())) ==
                staleContent.size());
        ::close(fd);
        DeviceClaim claim(m_peer->linkPath(), {m_base + QStringLiteral("/lockdev")});
        QVERIFY(claim.probe().isFree());
        if (claim.lockFolderWritable())
            ++judgedReal;
        else
            ++refused;
    }
    stop = true;
    qInfo("%d claims met root's folder, %d met the link; %d swaps", judgedReal, refused,
          swaps.load());
    QCOMPARE(contentsOf(m_third), thirdBefore);
    // Both cases came up: the swaps did race the claims.
    QVERIFY(judgedReal > 0);
    QVERIFY(refused > 0);
}

QTEST_GUILESS_MAIN(LockFoldersTest)
#include "tst_lock_folders.moc"
