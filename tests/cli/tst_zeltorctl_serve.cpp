#include "ZeltorctlProcess.h"

#include "CommandFrame.h"
#include "FrameCheck.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cstdint>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// `zeltorctl serve --pty` as a misbehaving device: its delays, its pace and its faults measured
// from the far end, where the test opens the pseudo-terminal as a port would and sets its line.
class ZeltorctlServeTest : public QObject {
    Q_OBJECT
private slots:
    void answersComeNoSoonerThanDelayAndLineAllow_data();
    void answersComeNoSoonerThanDelayAndLineAllow();
    void theRateTheHostSetsIsToldAndPacesTheAnswers();
    void faultsHitTheRepliesTheyCount_data();
    void faultsHitTheRepliesTheyCount();
    void strayBytesComeUnasked();
};

namespace {

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (const int value : values)
        result.append(char(value));
    return result;
}

// A frame with its checksum, the argument `n` in its third byte.
QByteArray frame(int n) {
    QByteArray result = bytes({128, 10, n, 0, 0});
    result.append(char(FrameRules::checksum({128, 10, n, 0, 0})));
    return result;
}

// serve --pty as a child, and the test on the far end of its pseudo-terminal.
class ServedPty {
public:
    ~ServedPty() {
        if (m_farEnd >= 0)
            ::close(m_farEnd);
        if (serve.process->state() != QProcess::NotRunning) {
            serve.process->terminate();
            serve.finish();
        }
    }

    // Starts serve with `arguments` after "serve --pty" and opens the far end raw.
    bool start(const QStringList& arguments, const QByteArray& replies = {}) {
        QStringList all{"serve", "--pty"};
        all << arguments;
        if (!replies.isEmpty()) {
            QFile file(m_dir.filePath("replies"));
            if (!file.open(QIODevice::WriteOnly) || file.write(replies) != replies.size())
                return false;
            all << "--replies" << file.fileName();
        }
        serve.start(all);
        if (!serve.waitForOutput("\n"))
            return false;
        const QByteArray path = serve.out.left(serve.out.indexOf('\n')).split(' ').last();
        m_farEnd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_farEnd < 0)
            return false;
        termios line{};
        ::tcgetattr(m_farEnd, &line);
        ::cfmakeraw(&line);
        return ::tcsetattr(m_farEnd, TCSANOW, &line) == 0;
    }

    // Sets the far end's line as a port does.
    bool setLine(speed_t speed, bool twoStopBits = false, bool rtsCts = false) {
        termios line{};
        ::tcgetattr(m_farEnd, &line);
        ::cfsetispeed(&line, speed);
        ::cfsetospeed(&line, speed);
        line.c_cflag = (line.c_cflag & ~tcflag_t(CSTOPB | CRTSCTS)) | (twoStopBits ? CSTOPB : 0) |
                       (rtsCts ? CRTSCTS : 0);
        return ::tcsetattr(m_farEnd, TCSANOW, &line) == 0;
    }

    // Sends `bytes`; the clock of the answer starts just before, so that it never runs behind
    // the device's.
    bool send(const QByteArray& bytes) {
        sentAt.start();
        return ::write(m_farEnd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Reads until `count` bytes came or `timeoutMs` passed; `lastMs` gets the time from the
    // last send to the last byte read.
    QByteArray read(int count, int timeoutMs = 10000, qint64* lastMs = nullptr) {
        QByteArray got;
        QElapsedTimer waited;
        waited.start();
        while (got.size() < count && waited.elapsed() < timeoutMs) {
            pollfd watch{m_farEnd, POLLIN, 0};
            if (::poll(&watch, 1, 10) <= 0) {
                serve.collect();
                continue;
            }
            char block[256];
            const ssize_t n = ::read(m_farEnd, block,
                                     size_t(std::min<int>(int(sizeof block), count - got.size())));
            if (n > 0) {
                got.append(block, int(n));
                if (lastMs)
                    *lastMs = sentAt.elapsed();
            }
        }
        return got;
    }

    Zeltorctl serve;
    QElapsedTimer sentAt;

private:
    QTemporaryDir m_dir;
    int m_farEnd = -1;
};

// 30 bytes answer every frame: long enough for the line's pace to show.
const QByteArray LongReply = "on * * * * * * reply " + QByteArray("7 ").repeated(30) + "\n";

} // namespace

void ZeltorctlServeTest::answersComeNoSoonerThanDelayAndLineAllow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<int>("speed"); // the far end's rate, as termios names it
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<int>("count"); // of the answer
    QTest::addColumn<int>("leastMs");
    QTest::newRow("a reply after 300 ms")
        << QStringList() << QByteArray("on * * * * * * reply 1 2 3 after 300\n") << int(B9600)
        << false << 3 << 300;
    // 30 characters of 10 bits at 1200 bit/s.
    QTest::newRow("paced at 1200 bit/s")
        << QStringList{"--paced"} << LongReply << int(B1200) << false << 30 << 250;
    // Of 11 bits with the second stop bit: 30 * 11 / 600 s.
    QTest::newRow("paced at 600 bit/s, two stop bits")
        << QStringList{"--paced"} << LongReply << int(B600) << true << 30 << 550;
    QTest::newRow("a delay, then the pace")
        << QStringList{"--paced"}
        << "on * * * * * * reply " + QByteArray("7 ").repeated(30) + "after 200\n"
        << int(B1200) << false << 30 << 450;
}

void ZeltorctlServeTest::answersComeNoSoonerThanDelayAndLineAllow() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, replies);
    QFETCH(int, speed);
    QFETCH(bool, twoStopBits);
    QFETCH(int, count);
    QFETCH(int, leastMs);
    ServedPty device;
    QVERIFY2(device.start(arguments, replies), device.serve.err.constData());
    QVERIFY(device.setLine(speed_t(speed), twoStopBits));
    for (int round = 0; round < 2; ++round) {
        QVERIFY(device.send(frame(round)));
        qint64 lastMs = -1;
        const QByteArray answer = device.read(count, 10000, &lastMs);
        QCOMPARE(answer.size(), count);
        QVERIFY2(lastMs >= leastMs, qPrintable(QStringLiteral("whole after %1 ms").arg(lastMs)));
    }
}

void ZeltorctlServeTest::theRateTheHostSetsIsToldAndPacesTheAnswers() {
    ServedPty device;
    QVERIFY2(device.start({"--paced"}, LongReply), device.serve.err.constData());
    // The far end's settings are told as the host sets them, before the bytes sent at them.
    QVERIFY(device.setLine(B300));
    QVERIFY2(device.serve.waitForOutput("\nrate: 300\n"), device.serve.out.constData());
    QVERIFY(device.setLine(B300, true, true));
    QVERIFY2(device.serve.waitForOutput("\nline: 8N2, RTS/CTS flow control\n"),
             device.serve.out.constData());
    QVERIFY(device.setLine(B300));
    QVERIFY2(device.serve.waitForOutput("\nline: 8N1, no flow control\n"),
             device.serve.out.constData());

    // 30 characters of 10 bits at 300 bit/s take a second...
    QVERIFY(device.send(frame(1)));
    qint64 slowMs = -1;
    QCOMPARE(device.read(30, 10000, &slowMs).size(), 30);
    QVERIFY2(slowMs >= 1000, qPrintable(QString::number(slowMs)));
    // ... and 8 ms at 38400: the pace follows the rate the host set.
    QVERIFY(device.setLine(B38400));
    QVERIFY(device.send(frame(2)));
    qint64 fastMs = -1;
    QCOMPARE(device.read(30, 10000, &fastMs).size(), 30);
    QVERIFY2(fastMs < 1000, qPrintable(QString::number(fastMs)));
    QVERIFY2(device.serve.waitForOutput("\nrate: 38400\nMSG Recv: 128 10 2 0 0 140 \n"),
             device.serve.out.constData());
}

void ZeltorctlServeTest::faultsHitTheRepliesTheyCount_data() {
    QTest::addColumn<QStringList>("arguments");
    // What each of six echoed frames comes back as: "" whole, "-" not at all, "N" with byte N
    // flipped.
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("told"); // lines of the log
    QTest::newRow("every 2nd reply dropped")
        << QStringList{"--drop", "2"} << QStringList{"", "-", "", "-", "", "-"}
        << QStringList{"fault: reply 2 not sent (--drop): 128 10 1 0 0 139",
                       "fault: reply 6 not sent (--drop): 128 10 5 0 0 143"};
    QTest::newRow("every 2nd reply corrupted, a byte further each time")
        << QStringList{"--corrupt", "2"} << QStringList{"", "1", "", "2", "", "3"}
        << QStringList{"fault: reply 2 corrupted (--corrupt): byte 1 sent as 127, not 128 (no "
                       "start byte)",
                       "fault: reply 4 corrupted (--corrupt): byte 2 sent as 245, not 10 (its "
                       "checksum no longer adds up)"};
    QTest::newRow("a reply both hit is dropped")
        << QStringList{"--corrupt=3", "--drop=2"} << QStringList{"", "-", "1", "-", "", "-"}
        << QStringList{"fault: reply 3 corrupted (--corrupt): byte 1 sent as 127, not 128 (no "
                       "start byte)",
                       "fault: reply 6 not sent (--drop): 128 10 5 0 0 143"};
}

void ZeltorctlServeTest::faultsHitTheRepliesTheyCount() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, told);
    ServedPty device;
    QVERIFY2(device.start(arguments), device.serve.err.constData());
    // A reply left out shows as the next frame's answer coming first: the device answers in
    // order, so no wait for nothing is needed.
    QByteArray expected;
    for (int n = 0; n < answers.size(); ++n) {
        QVERIFY(device.send(frame(n)));
        if (answers[n] == "-")
            continue;
        QByteArray answer = frame(n);
        if (!answers[n].isEmpty()) {
            const int at = answers[n].toInt() - 1;
            answer[at] = char(~std::uint8_t(answer[at]));
            // A byte flipped makes it no good frame, wherever it is.
            QVERIFY(FrameCheck::check(reinterpret_cast<const std::uint8_t*>(answer.constData())) !=
                    FrameCheck::Verdict::Good);
        }
        QCOMPARE(device.read(6).toHex(' '), answer.toHex(' '));
    }
    // Each fault told once, the last one (a reply not sent) too.
    const int faults = int(std::count_if(answers.begin(), answers.end(),
                                         [](const QString& a) { return !a.isEmpty(); }));
    QTRY_COMPARE_WITH_TIMEOUT(device.serve.collect().count("\nfault: "), faults, 10000);
    device.serve.process->terminate();
    QCOMPARE(device.serve.finish(), 143);
    QCOMPARE(device.serve.out.count("\nfault: "), faults);
    for (const QString& line : told)
        QVERIFY2(device.serve.out.contains('\n' + line.toUtf8() + '\n'), qPrintable(line));
}

void ZeltorctlServeTest::strayBytesComeUnasked() {
    ServedPty device;
    QVERIFY2(device.start({"--stray"}), device.serve.err.constData());
    // One comes within 2 s; nothing was asked.
    const QByteArray stray = device.read(1, 10000);
    QCOMPARE(stray.size(), 1);
    QVERIFY2(device.serve.waitForOutput("\nfault: a stray byte (--stray)\nMSG Sent: " +
                                        QByteArray::number(std::uint8_t(stray[0])) + "\n"),
             device.serve.out.constData());
    QVERIFY(!device.serve.out.contains("MSG Recv"));
    // Between answers, never inside one: each echo comes whole, strays before or after it.
    for (int n = 0; n < 5; ++n) {
        QVERIFY(device.send(frame(n)));
        QByteArray got = device.read(6);
        for (int more = 0; more < 20 && !got.endsWith(frame(n)); ++more)
            got += device.read(1);
        QVERIFY2(got.endsWith(frame(n)), got.toHex(' ').constData());
    }
}

QTEST_GUILESS_MAIN(ZeltorctlServeTest)
#include "tst_zeltorctl_serve.moc"
