#include "FileRules.h"

#include <QTest>

// Whose links and files a program of this house follows or writes, for every file it opens by
// a name it was given; zeltorctl's log and the window's Save As both ask these questions.
class FileRulesTest : public QObject {
    Q_OBJECT
private slots:
    void linksFollowed_data();
    void linksFollowed();
    void filesWritten_data();
    void filesWritten();
};

namespace {

constexpr FileRules::UserId Root = FileRules::Superuser;
constexpr FileRules::UserId Operator = 1000;
constexpr FileRules::UserId Colleague = 1001;
constexpr FileRules::UserId Nobody = 65534;

} // namespace

void FileRulesTest::linksFollowed_data() {
    QTest::addColumn<FileRules::UserId>("owner");
    QTest::addColumn<FileRules::UserId>("user");
    QTest::addColumn<bool>("followed");
    QTest::newRow("the user's own link") << Operator << Operator << true;
    QTest::newRow("the superuser's own link") << Root << Root << true;
    QTest::newRow("the system's link followed by a user (/dev/stdout)") << Root << Operator << true;
    QTest::newRow("the system's link followed by another user") << Root << Nobody << true;
    QTest::newRow("another user's link followed by the superuser") << Nobody << Root << false;
    QTest::newRow("another user's link followed by a user") << Nobody << Operator << false;
    QTest::newRow("a colleague's link") << Colleague << Operator << false;
    QTest::newRow("a user's link followed by the user called nobody")
        << Operator << Nobody << false;
}

// One answer for every link: on the way or at the end, in a sticky folder or not.
void FileRulesTest::linksFollowed() {
    QFETCH(FileRules::UserId, owner);
    QFETCH(FileRules::UserId, user);
    QFETCH(bool, followed);
    QCOMPARE(FileRules::trusts(owner, user), followed);
}

void FileRulesTest::filesWritten_data() {
    QTest::addColumn<FileRules::UserId>("owner");
    QTest::addColumn<bool>("sticky");
    QTest::addColumn<FileRules::UserId>("user");
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("permissionsKept");
    QTest::newRow("the user's own file in a sticky folder")
        << Operator << true << Operator << true << true;
    QTest::newRow("the superuser's own file in a sticky folder")
        << Root << true << Root << true << true;
    QTest::newRow("the system's file in a sticky folder, for a user")
        << Root << true << Operator << true << false;
    QTest::newRow("another user's file in a sticky folder, for the superuser")
        << Nobody << true << Root << false << false;
    QTest::newRow("another user's file in a sticky folder, for a user")
        << Nobody << true << Operator << false << false;
    QTest::newRow("another user's file elsewhere: the folder's permissions rule")
        << Colleague << false << Operator << true << false;
    QTest::newRow("another user's file elsewhere, for the superuser")
        << Nobody << false << Root << true << false;
    QTest::newRow("the user's own file elsewhere") << Operator << false << Operator << true << true;
}

// Whether a file standing at the name is written into (a log) or replaced (a saved log), and
// whether the file that replaces it keeps its permissions.
void FileRulesTest::filesWritten() {
    QFETCH(FileRules::UserId, owner);
    QFETCH(bool, sticky);
    QFETCH(FileRules::UserId, user);
    QFETCH(bool, written);
    QFETCH(bool, permissionsKept);
    QCOMPARE(FileRules::mayWrite(owner, sticky, user), written);
    QCOMPARE(FileRules::keepsPermissions(owner, user), permissionsKept);
}

QTEST_GUILESS_MAIN(FileRulesTest)
#include "tst_file_rules.moc"
