#include "LogTime.h"
#include "LogView.h"
#include "LogViewProbe.h"
#include "LoggedLine.h"
#include "MappedPortDirectory.h"
#include "ModalWatcher.h"
#include "PtyPeer.h"
#include "TPortSelectForm.h"
#include "TSerialPort.h"
#include "TextLines.h"
#include "ZeltorctlProcess.h"
#include "zeltor_CTRL1.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

// The window against zeltorctl playing the device: what an operator without hardware does.
class ZeltorctlWindowTest : public QObject {
    Q_OBJECT
private slots:
    void aFrameFromTheWindowIsAnsweredInItsLog();
    void theSavedTimesFollowTheExchange();
};

namespace {

// Joins two pseudo-terminals' master sides, byte for byte both ways, on a thread of its own:
// the window on one slave and zeltorctl on the other meet as on one line.
class PtyBridge {
public:
    PtyBridge(int a, int b)
        : m_thread([this, a, b] { run(a, b); }) {}
    ~PtyBridge() {
        m_stop = true;
        m_thread.join();
    }

private:
    void run(int a, int b) {
        while (!m_stop) {
            pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            ::poll(fds, 2, 5);
            for (int i = 0; i < 2; ++i) {
                // A side nobody has opened yet hangs up: nothing to move from it.
                if (!(fds[i].revents & POLLIN))
                    continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                for (ssize_t done = 0; n > 0 && done < n && !m_stop;) {
                    const ssize_t w = ::write(fds[1 - i].fd, buffer + done, size_t(n - done));
                    if (w > 0)
                        done += w;
                    else if (errno == EAGAIN)
                        ::usleep(200);
                    else
                        break;
                }
            }
            if ((fds[0].revents | fds[1].revents) & POLLHUP)
                ::usleep(1000);
        }
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Opens the window's port on `link`, as COM16 from the prompt: false when it stays shut.
[[nodiscard]] bool openPortOn(TForm1& form, const QString& link) {
    auto* com = form.findChild<TSerialPort*>("com");
    if (!com)
        return false;
    com->setPortDirectory(
        std::make_shared<MappedPortDirectory>(std::map<quint16, QString>{{16, link}}));
    whenModalShows<TPortSelectForm>([](QWidget* prompt) {
        auto* ports = prompt->findChild<QComboBox*>("PortsComboBox");
        if (ports)
            ports->setCurrentIndex(ports->findText("COM16"));
        QTest::mouseClick(prompt->findChild<QPushButton*>("OkBtn"), Qt::LeftButton);
    });
    QTest::mouseClick(form.findChild<QPushButton*>("Button1"), Qt::LeftButton);
    return QTest::qWaitFor([com] { return com->Open(); });
}

struct Record {
    QString direction;
    QByteArray bytes;
    std::int64_t time = 0;
};

// JSON lines as records; groups that came in pieces are joined while they come within 20 ms,
// so the comparison does not hang on how the line happened to cut the bytes.
QList<Record> recordsOf(const QByteArray& jsonLines) {
    QList<Record> records;
    for (const QByteArray& line : linesOf(jsonLines)) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (!object.contains("direction"))
            continue;
        Record r{object["direction"].toString(), {}, 0};
        for (const QJsonValue& v : object["bytes"].toArray())
            r.bytes += char(v.toInt());
        r.time = LogTime::parseIso(object["time"].toString().toStdString()).value_or(-1);
        if (!records.isEmpty() && records.last().direction == r.direction &&
            r.direction == "received" && r.time - records.last().time < 20)
            records.last().bytes += r.bytes;
        else
            records << r;
    }
    return records;
}

} // namespace

void ZeltorctlWindowTest::aFrameFromTheWindowIsAnsweredInItsLog() {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyUSB5-%1").arg(::getpid()));
    const QString replies = dir.filePath("replies");
    {
        QFile file(replies);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("on 128 0 0 0 0 128 reply 128 10 1 0 0 139\n");
    }
    Zeltorctl serve;
    serve.start({"serve", "--pty", "--link", link, "--replies", replies});
    QVERIFY(waitForPath(link));

    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(openPortOn(form, link));
    if (QTest::currentTestFailed())
        return;
    QTest::mouseClick(form.findChild<QPushButton*>("Button2"), Qt::LeftButton);

    auto* log = form.findChild<LogView*>("Log");
    QVERIFY(log);
    auto answered = [log] {
        std::vector<std::uint8_t> received;
        for (int i = 0; i < log->lineCount(); ++i) {
            const LoggedLine::Record record =
                LoggedLine::parse(LogViewProbe(log).line(i).toStdString());
            received.insert(received.end(), record.bytes.begin(), record.bytes.end());
        }
        return received == std::vector<std::uint8_t>{128, 10, 1, 0, 0, 139};
    };
    QTRY_VERIFY_WITH_TIMEOUT(answered(), 10000);
    QCOMPARE(LogViewProbe(log).line(0), "MSG Sent: 128 0 0 0 0 128");
    QVERIFY(serve.waitForOutput("MSG Sent: 128 10 1 0 0 139\n"));

    form.close();
    serve.process->terminate();
    QCOMPARE(serve.finish(), 143);
}

// A far end scripted to answer at known moments (zeltorctl run, on a second pseudo-terminal
// joined to the window's): the window's log, saved in each format, gives the exchange's order and
// spacing, and the same times as zeltorctl's own records of it. Both ends read the same clock, so
// an effect is never logged before its cause (to the millisecond's rounding); how much later it
// shows is the delay of the line and of a loaded machine, held within a tolerance that still
// tells the answers apart.
void ZeltorctlWindowTest::theSavedTimesFollowTheExchange() {
    // An answer may show late on a loaded machine (two processes and a bridge thread between
    // the ends); the pauses stay well beyond that, so that times taken when the bytes were
    // handled in a batch, or when the log was saved, still show.
    constexpr int Late = 150;
    constexpr int FirstPause = 400;
    constexpr int SecondPause = 700;
    PtyPeer windowSide(QStringLiteral("ttyUSB7-%1").arg(::getpid()));
    PtyPeer farSide(QStringLiteral("ttyUSB8-%1").arg(::getpid()));
    QVERIFY(windowSide.makeRaw() && farSide.makeRaw());
    PtyBridge bridge(windowSide.master(), farSide.master());

    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(openPortOn(form, windowSide.linkPath()));
    if (QTest::currentTestFailed())
        return;
    auto* log = form.findChild<LogView*>("Log");
    QVERIFY(log);

    // The far end speaks first, so the window's frame cannot come before it listens.
    const QByteArray script = "send --fields 9,9,9,9,9,9\n"
                              "expect 128 0 0 0 0 128 within 10000\n"
                              "sleep " +
                              QByteArray::number(FirstPause) +
                              "\n"
                              "send --fields 1,2,3,4,5,6\n"
                              "sleep " +
                              QByteArray::number(SecondPause) +
                              "\n"
                              "send --fields 7,8,9,10,11,12\n"
                              // Open a while after the last frame: a close discards what the
                              // bridge has not read of its pseudo-terminal yet.
                              "sleep 500\n";
    Zeltorctl far;
    far.start({"--json", "run", "--port", farSide.linkPath(), "-"}, script);
    QTRY_VERIFY_WITH_TIMEOUT(log->lineCount() >= 1, 10000);
    QTest::mouseClick(form.findChild<QPushButton*>("Button2"), Qt::LeftButton);
    // The window's port writes from the event loop: it must turn while the far end runs.
    QTRY_VERIFY_WITH_TIMEOUT(far.process->state() == QProcess::NotRunning, 20000);
    const int status = far.finish();
    QVERIFY2(status == 0, qPrintable(far.err + far.out + LogViewProbe(log).text()));
    QTRY_VERIFY_WITH_TIMEOUT(LogViewProbe(log).text().endsWith("7 8 9 10 11 12 \r\n"), 5000);

    QTemporaryDir dir;
    QString reason;
    QVERIFY2(LogViewProbe(log).saveTo(dir.filePath("shown.txt"), &reason), qPrintable(reason));
    QVERIFY2(LogViewProbe(log).saveTo(dir.filePath("timed.log"), &reason, LogFormat::Format::Timed),
             qPrintable(reason));
    QVERIFY2(
        LogViewProbe(log).saveTo(dir.filePath("records.jsonl"), &reason, LogFormat::Format::Json),
        qPrintable(reason));
    auto read = [&dir](const char* name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QList<QByteArray> shown = linesOf(read("shown.txt"), "\r\n");
    QList<QByteArray> timed = linesOf(read("timed.log"));
    const QByteArray json = read("records.jsonl");
    QList<QByteArray> jsonLines = linesOf(json);
    // The saves with times tell the port's open first; the shown log has no line for it.
    QCOMPARE(timed.size(), shown.size() + 1);
    QCOMPARE(jsonLines.size(), shown.size() + 1);
    const QByteArray opened = timed.takeFirst();
    QVERIFY2(opened.contains(" port opened: COM16 ("), opened.constData());
    const QJsonObject openedRecord = QJsonDocument::fromJson(jsonLines.takeFirst()).object();
    QCOMPARE(openedRecord["event"].toString(), "opened");
    for (int i = 0; i < shown.size(); ++i) {
        const qsizetype blank = timed[i].indexOf(' ');
        QCOMPARE(timed[i].mid(blank + 1), shown[i]);
        QCOMPARE(QJsonDocument::fromJson(jsonLines[i]).object()["time"].toString().toUtf8(),
                 timed[i].left(blank));
    }

    // The window's records and zeltorctl's, side by side: the same exchange seen from both ends.
    const QList<Record> ours = recordsOf(json);
    const QList<Record> theirs = recordsOf(far.out);
    const QByteArray frame("\x80\0\0\0\0\x80", 6);
    const QList<QPair<QString, QByteArray>> exchange{{"received", QByteArray(6, 9)},
                                                     {"sent", frame},
                                                     {"received", QByteArray("\1\2\3\4\5\6")},
                                                     {"received", QByteArray("\7\b\t\n\13\14")}};
    QCOMPARE(ours.size(), exchange.size());
    QCOMPARE(theirs.size(), exchange.size());
    for (int i = 0; i < exchange.size(); ++i) {
        QCOMPARE(ours[i].direction, exchange[i].first);
        QCOMPARE(ours[i].bytes, exchange[i].second);
        QCOMPARE(theirs[i].direction, exchange[i].first == "sent" ? "received" : "sent");
        QCOMPARE(theirs[i].bytes, exchange[i].second);
        // Each record after its cause, and not long after: within a millisecond's rounding
        // before, `Late` after.
        const std::int64_t cause = exchange[i].first == "sent" ? ours[i].time : theirs[i].time;
        const std::int64_t effect = exchange[i].first == "sent" ? theirs[i].time : ours[i].time;
        QVERIFY2(effect >= cause - 1 && effect <= cause + Late,
                 qPrintable(QStringLiteral("record %1: %2 ms from one end to the other")
                                .arg(i)
                                .arg(effect - cause)));
        if (i > 0)
            QVERIFY(ours[i].time >= ours[i - 1].time);
    }
    // The spacing: the far end's own record keeps at least the script's pauses (a loaded
    // machine may stretch them); the window's log keeps the far end's spacing.
    const int pauses[] = {FirstPause, SecondPause};
    for (int k = 0; k < 2; ++k) {
        const std::int64_t spoke = theirs[k + 2].time - theirs[k + 1].time;
        const std::int64_t logged = ours[k + 2].time - ours[k + 1].time;
        qInfo("pause %d of %d ms: the far end's record %lld ms, the window's log %lld ms", k + 1,
              pauses[k], (long long)spoke, (long long)logged);
        QVERIFY2(spoke >= pauses[k] - 1, qPrintable(QString::number(spoke)));
        QVERIFY2(logged >= pauses[k] - Late && qAbs(logged - spoke) <= Late,
                 qPrintable(QString::number(logged)));
    }
    form.close();
}

QTEST_MAIN(ZeltorctlWindowTest)
#include "tst_zeltorctl_window.moc"
