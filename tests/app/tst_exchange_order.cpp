#include "LogReader.h"
#include "LogTime.h"
#include "LogView.h"
#include "LogViewProbe.h"
#include "WindowOnPty.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include <unistd.h>

// The log as the record of the exchange, through the real window and a pseudo-terminal whose far
// end the test plays: what the port had read from the device before a click on "Send message"
// is logged above that click's "MSG Sent: " line (and is in the log any other input acts on),
// and each received line keeps the time its bytes were read, not the time they were handed to the
// window.
//
// The port hands a steady stream's groups over once a drawing interval; the test sees what the
// port has read and not yet announced (TSerialPort::readNotAnnounced), and clicks while such
// bytes wait, without serving the event loop in between, so that nothing else hands them over.
class ExchangeOrderTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void aGroupReadBeforeAClickIsLoggedAboveItsFrame_data();
    void aGroupReadBeforeAClickIsLoggedAboveItsFrame();
    void clicksDuringAStreamKeepTheOrderOfTheExchange();
    void selectAllTakesWhatWasReadBeforeTheKey();

private:
    // Opens the window's port: false when it stayed shut.
    [[nodiscard]] bool open();
    // Waits, without serving the event loop, until the port has read `bytes` that it has not
    // announced yet; the reading thread reads on meanwhile.
    bool waitUntilReadNotAnnounced(qint64 bytes);
    // Waits until the log's clock has passed `time`, so that a record made from now on carries a
    // later time than anything read before.
    static void waitPast(std::int64_t time);
    std::unique_ptr<WindowOnPty> w;
};

namespace {

const QString SentDefault = QStringLiteral("MSG Sent: 128 0 0 0 0 128");

// The far end as a device that answers on its own: a thread writing four-byte groups every
// 10 ms, byte n of the stream being n mod 256, and keeping when it wrote each group.
class StreamingDevice {
public:
    static constexpr int GroupBytes = 4;
    static constexpr int MaxGroups = 4000;

    explicit StreamingDevice(int master)
        : m_master(master)
        , m_writeTimes(MaxGroups) {
        m_thread = std::thread([this] { run(); });
    }
    ~StreamingDevice() { stop(); }

    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int groupsWritten() const { return m_written; }
    // When the group holding stream byte `offset` was written (LogTime's milliseconds, taken
    // just before the write).
    std::int64_t writeTimeOf(std::size_t offset) const { return m_writeTimes[offset / GroupBytes]; }

private:
    void run() {
        for (int k = 0; k < MaxGroups && !m_stop; ++k) {
            char group[GroupBytes];
            for (int i = 0; i < GroupBytes; ++i)
                group[i] = char(k * GroupBytes + i);
            m_writeTimes[std::size_t(k)] = LogTime::now();
            if (::write(m_master, group, GroupBytes) != GroupBytes)
                return;
            m_written = k + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    int m_master;
    std::vector<std::int64_t> m_writeTimes; // each written before m_written counts it
    std::atomic<int> m_written{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

void ExchangeOrderTest::init() {
    w = std::make_unique<WindowOnPty>();
}

void ExchangeOrderTest::cleanup() {
    w.reset();
}

bool ExchangeOrderTest::open() {
    answerPrompt(true);
    w->pressOpenPort();
    return w->port()->Open();
}

bool ExchangeOrderTest::waitUntilReadNotAnnounced(qint64 bytes) {
    QElapsedTimer waited;
    waited.start();
    while (w->port()->readNotAnnounced() < bytes) {
        if (waited.elapsed() > 10000)
            return false;
        QThread::usleep(100);
    }
    return true;
}

void ExchangeOrderTest::waitPast(std::int64_t time) {
    while (LogTime::now() <= time)
        QThread::usleep(100);
}

void ExchangeOrderTest::aGroupReadBeforeAClickIsLoggedAboveItsFrame_data() {
    QTest::addColumn<bool>("steady");   // groups came just before: the port holds them for a while
    QTest::addColumn<QString>("press"); // how "Send message" is pressed
    QTest::newRow("the first group after a quiet spell, a mouse click") << false << "mouse";
    QTest::newRow("a group of a steady stream, a mouse click") << true << "mouse";
    QTest::newRow("a group of a steady stream, the space bar") << true << "key";
    // A screen reader's press and a mnemonic end in the button's own click, with no input
    // event of their own at that moment.
    QTest::newRow("a group of a steady stream, a press by no input event") << true << "click";
}

// The group is read, and a moment later the operator clicks: the group's line comes first, with
// the time it was read.
void ExchangeOrderTest::aGroupReadBeforeAClickIsLoggedAboveItsFrame() {
    QFETCH(bool, steady);
    QFETCH(QString, press);
    QVERIFY(open());
    QPushButton* send = w->button(QStringLiteral("Button2"));
    QStringList expected;
    if (steady) {
        // Back at once, before a pacing interval without groups ends the pacing (a QTRY_ waits
        // in steps longer than the interval).
        QVERIFY(w->peer.write(QByteArray::fromHex("0102")));
        QVERIFY(QTest::qWaitFor([&] { return w->log()->lineCount() == 1; }));
        expected << QStringLiteral("MSG Recv: 1 2 ");
    }
    // From here to the click the event loop is not served: only the click can hand it over.
    const std::int64_t written = LogTime::now();
    QCOMPARE(::write(w->peer.master(), "\x80\x07\x00", 3), ssize_t(3));
    QVERIFY(waitUntilReadNotAnnounced(3));
    const std::int64_t seenRead = LogTime::now();
    waitPast(seenRead + 1);
    if (press == QLatin1String("mouse"))
        QTest::mouseClick(send, Qt::LeftButton);
    else if (press == QLatin1String("key"))
        QTest::keyClick(send, Qt::Key_Space);
    else
        send->click();

    expected << QStringLiteral("MSG Recv: 128 7 0 ") << SentDefault;
    QCOMPARE(w->logLines(), expected);
    const int received = expected.size() - 2;
    const std::int64_t readTime = LogViewProbe(w->log()).lineRecord(received).time;
    QVERIFY2(readTime >= written && readTime <= seenRead,
             qPrintable(QStringLiteral("written at %1, seen read at %2, logged as read at %3")
                            .arg(written)
                            .arg(seenRead)
                            .arg(readTime)));
    QVERIFY(LogViewProbe(w->log()).lineRecord(received + 1).time > seenRead);
}

// A device sending every 10 ms, six clicks while it does: above each click's line is every byte
// that the port had read when the click came, and every received line carries a time between the
// write of its first byte and the moment the test saw that byte read.
void ExchangeOrderTest::clicksDuringAStreamKeepTheOrderOfTheExchange() {
    QVERIFY(open());
    StreamingDevice device(w->peer.master());
    struct Click {
        std::size_t readBefore = 0; // stream bytes read by the port when the click came
        std::size_t heldFrom = 0;   // of them, those not yet announced: from here on
        std::int64_t seenRead = 0;  // when the test saw them read
    };
    std::vector<Click> clicks;
    LogReader reader(*w->log());
    for (int i = 0; i < 6; ++i) {
        // Let a few groups be logged as they come, then click while some wait for their
        // hand-over.
        const std::size_t before = (reader.readNew(), reader.receivedBytes().size());
        QTRY_VERIFY((reader.readNew(), reader.receivedBytes().size() >= before + 8));
        QVERIFY(QTest::qWaitFor([&] { return w->port()->readNotAnnounced() > 0; }, 10000));
        reader.readNew();
        Click click;
        click.heldFrom = reader.receivedBytes().size();
        click.readBefore = click.heldFrom + std::size_t(w->port()->readNotAnnounced());
        click.seenRead = LogTime::now();
        waitPast(click.seenRead + 1);
        w->press(QStringLiteral("Button2"));
        clicks.push_back(click);
    }
    device.stop();
    const std::size_t streamed = std::size_t(device.groupsWritten()) * StreamingDevice::GroupBytes;
    QTRY_VERIFY((reader.readNew(), reader.receivedBytes().size() >= streamed));

    // Walk the log: the stream's bytes whole and in order, each click's line where it belongs.
    const std::vector<LoggedLine::Record>& records = reader.records();
    QCOMPARE(int(records.size()), w->log()->lineCount());
    std::size_t offset = 0;
    std::size_t click = 0;
    for (int line = 0; line < int(records.size()); ++line) {
        const LoggedLine::Record& r = records[std::size_t(line)];
        const std::int64_t time = LogViewProbe(w->log()).lineRecord(line).time;
        if (r.kind == LoggedLine::Record::Kind::Sent) {
            QCOMPARE(QString::fromStdString(r.text), SentDefault);
            QVERIFY(click < clicks.size());
            QVERIFY2(offset >= clicks[click].readBefore,
                     qPrintable(QStringLiteral("click %1: %2 bytes had been read, %3 are above it")
                                    .arg(click)
                                    .arg(clicks[click].readBefore)
                                    .arg(offset)));
            ++click;
            continue;
        }
        QCOMPARE(r.kind, LoggedLine::Record::Kind::Received);
        for (std::size_t i = 0; i < r.bytes.size(); ++i)
            QCOMPARE(int(r.bytes[i]), int(std::uint8_t(offset + i)));
        QVERIFY2(time >= device.writeTimeOf(offset),
                 qPrintable(QStringLiteral("line %1 read at %2, written at %3")
                                .arg(line)
                                .arg(time)
                                .arg(device.writeTimeOf(offset))));
        for (const Click& c : clicks)
            if (offset >= c.heldFrom && offset < c.readBefore)
                QVERIFY2(time <= c.seenRead,
                         qPrintable(QStringLiteral("line %1 seen read at %2, logged as read at %3")
                                        .arg(line)
                                        .arg(c.seenRead)
                                        .arg(time)));
        offset += r.bytes.size();
    }
    QCOMPARE(click, clicks.size());
    QCOMPARE(offset, streamed);
}

// Any input finds the log as the exchange stood when it came, not only a press that logs: the
// keys that select the whole log select the group read before them.
void ExchangeOrderTest::selectAllTakesWhatWasReadBeforeTheKey() {
    QVERIFY(open());
    QVERIFY(w->peer.write(QByteArray::fromHex("0102")));
    QVERIFY(QTest::qWaitFor([&] { return w->log()->lineCount() == 1; }));
    QCOMPARE(::write(w->peer.master(), "\x05\x06", 2), ssize_t(2));
    QVERIFY(waitUntilReadNotAnnounced(2));
    QTest::keyClick(w->log(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(LogViewProbe(w->log()).selectedText(),
             QStringLiteral("MSG Recv: 1 2 \r\nMSG Recv: 5 6 \r\n"));
}

QTEST_MAIN(ExchangeOrderTest)
#include "tst_exchange_order.moc"
