// The real program started as an operator or a site starts it, run headless as a child with a
// robot plugin as its operator: the command line it is given changes nothing, its boxes are
// titled after the name it was started by, and its file dialog keeps nothing between runs.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run {
    QStringList said; // the robot's lines, "robot: " left off
    int exitCode = -1;
    QString failure;
};

// Starts `program` with `arguments` and the robot's `steps`, waits until they are done, then
// ends it as the host's kill does (the close button's way).
Run runProgram(const QString& program, const QStringList& arguments, const QString& steps,
               const QString& folder = QString(),
               const QProcessEnvironment& extra = QProcessEnvironment()) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(ROBOT_PLUGIN_PATH));
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("zeltorrobot"));
    env.insert(QStringLiteral("ZELTOR_ROBOT"), steps);
    for (const QString& name : extra.keys())
        env.insert(name, extra.value(name));
    process.setProcessEnvironment(env);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    Run run;
    if (!process.waitForStarted(10000)) {
        run.failure = process.errorString();
        return run;
    }
    QByteArray errors;
    QElapsedTimer clock;
    clock.start();
    while (!errors.contains("robot: all done") && clock.elapsed() < 30000 &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(50);
        errors += process.readAllStandardError();
    }
    if (!errors.contains("robot: all done"))
        run.failure = QString::fromLocal8Bit(errors);
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    errors += process.readAllStandardError();
    for (const QByteArray& line : errors.split('\n'))
        if (line.startsWith("robot: "))
            run.said << QString::fromLocal8Bit(line.mid(7));
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

QString saidAfter(const Run& run, const QString& prefix) {
    for (const QString& line : run.said)
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return {};
}

// Every file under `folder`, relative to it.
QStringList filesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

class ProgramStartTest : public QObject {
    Q_OBJECT
private slots:
    void theCommandLineChangesNothing_data();
    void theCommandLineChangesNothing();
    void boxesAreTitledAfterTheNameItWasStartedBy_data();
    void boxesAreTitledAfterTheNameItWasStartedBy();
    void theFileDialogKeepsNothingBetweenRuns();
};

void ProgramStartTest::theCommandLineChangesNothing_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("-reverse") << QStringList{"-reverse"};
    QTest::newRow("-qwindowgeometry") << QStringList{"-qwindowgeometry", "300x200+20+30"};
    QTest::newRow("-geometry") << QStringList{"-geometry", "300x200+20+30"};
    QTest::newRow("-style") << QStringList{"-style", "windows"};
    QTest::newRow("-stylesheet") << QStringList{"-stylesheet", "/nonexistent.qss"};
    QTest::newRow("junk") << QStringList{"--frobnicate", "x", "-y", "COM3"};
}

// Place, size, the place of a control (a mirrored layout moves it) and the style: as without.
void ProgramStartTest::theCommandLineChangesNothing() {
    QFETCH(QStringList, arguments);
    const Run plain = runProgram(QStringLiteral(ZELTOR_CTRL_BINARY), {}, QStringLiteral("report"));
    QVERIFY2(plain.failure.isEmpty(), qPrintable(plain.failure));
    const QString expected = saidAfter(plain, QStringLiteral("window "));
    QVERIFY(expected.contains(QLatin1String("left-to-right")));
    const Run given =
        runProgram(QStringLiteral(ZELTOR_CTRL_BINARY), arguments, QStringLiteral("report"));
    QVERIFY2(given.failure.isEmpty(), qPrintable(given.failure));
    QCOMPARE(saidAfter(given, QStringLiteral("window ")), expected);
    QCOMPARE(given.exitCode, 0);
}

void ProgramStartTest::boxesAreTitledAfterTheNameItWasStartedBy_data() {
    QTest::addColumn<bool>("link"); // else a copy
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::newRow("a link Panel.Tool.exe") << true << "Panel.Tool.exe"
                                           << "Panel";
    QTest::newRow("a link without a dot") << true << "frontPANEL"
                                          << "frontpanel";
    QTest::newRow("a copy MYAPP.EXE") << false << "MYAPP.EXE"
                                      << "Myapp";
}

void ProgramStartTest::boxesAreTitledAfterTheNameItWasStartedBy() {
    QFETCH(bool, link);
    QFETCH(QString, name);
    QFETCH(QString, title);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString program = folder.filePath(name);
    if (link)
        QVERIFY(QFile::link(QStringLiteral(ZELTOR_CTRL_BINARY), program));
    else
        QVERIFY(QFile::copy(QStringLiteral(ZELTOR_CTRL_BINARY), program));
    // Cancel in the port prompt brings the error box, titled with the application title.
    const Run run = runProgram(program, {}, QStringLiteral("cancel"));
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    QCOMPARE(saidAfter(run, QStringLiteral("box title ")), title);
}

// In a private home: a dialog's settings left there by an earlier Qt program are not read (the
// dialog starts in the current folder), and nothing is written.
void ProgramStartTest::theFileDialogKeepsNothingBetweenRuns() {
    QTemporaryDir home;
    QTemporaryDir current;
    QTemporaryDir elsewhere;
    QVERIFY(home.isValid() && current.isValid() && elsewhere.isValid());
    const QString config = home.filePath(QStringLiteral(".config"));
    QVERIFY(QDir().mkpath(config));
    const QByteArray earlier = "[FileDialog]\nlastVisited=file://" +
                               QFile::encodeName(elsewhere.path()) + "\nhistory=file://" +
                               QFile::encodeName(elsewhere.path()) +
                               "\nqtVersion=" QT_VERSION_STR "\n";
    {
        QFile seeded(config + QStringLiteral("/QtProject.conf"));
        QVERIFY(seeded.open(QIODevice::WriteOnly));
        seeded.write(earlier);
    }
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("HOME"), home.path());
    extra.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    const QString first = current.filePath(QStringLiteral("first.txt"));
    const QString second = elsewhere.filePath(QStringLiteral("second.txt"));
    const Run run =
        runProgram(QStringLiteral(ZELTOR_CTRL_BINARY), {},
                   QStringLiteral("save=%1,save=%2").arg(first, second), current.path(), extra);
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    QCOMPARE(saidAfter(run, QStringLiteral("dialog in ")), current.path());
    QVERIFY(QFile::exists(first));
    QVERIFY(QFile::exists(second));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(filesUnder(home.path()), QStringList{QStringLiteral(".config/QtProject.conf")});
    QFile seeded(config + QStringLiteral("/QtProject.conf"));
    QVERIFY(seeded.open(QIODevice::ReadOnly));
    QCOMPARE(seeded.readAll(), earlier);
}

QTEST_GUILESS_MAIN(ProgramStartTest)
#include "tst_program_start.moc"
