// The window's port events in its saved log: with times and as JSON lines the records tell the
// port opened (at the rate the line runs at), each rate change, a refusal, a loss and the close,
// among the exchange's lines where they came; the log as shown, and its text, keep the
// exchange's lines only.
#include "DeviceHolder.h"
#include "LogViewProbe.h"
#include "ModalWatcher.h"
#include "WindowOnPty.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>

class LogPortEventsTest : public QObject {
    Q_OBJECT
private slots:
    void openRateChangeAndCloseAmongTheLines();
    void aLossAndRefusedRatesAreTold();
    void aRefusedOpenIsTold();
};

namespace {

QList<QByteArray> linesOf(const QByteArray& text, const QByteArray& end = "\n") {
    QList<QByteArray> lines = text.split(end.back());
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines)
        if (line.endsWith(end.front()) && end.size() == 2)
            line.chop(1);
    return lines;
}

// The log saved in `format`, each line (with times: without its time).
QStringList saved(LogView* log, LogFormat::Format format) {
    QTemporaryDir dir;
    const QString path = dir.filePath("log");
    QString reason;
    if (!LogViewProbe(log).saveTo(path, &reason, format))
        return {"not saved: " + reason};
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QStringList lines;
    for (const QByteArray& line :
         linesOf(file.readAll(), format == LogFormat::Format::Shown ? "\r\n" : "\n"))
        lines << (format == LogFormat::Format::Timed ? QString::fromUtf8(line).section(' ', 1)
                                                     : QString::fromUtf8(line));
    return lines;
}

} // namespace

void LogPortEventsTest::openRateChangeAndCloseAmongTheLines() {
    WindowOnPty w;
    answerPrompt(true);
    w.pressOpenPort();
    QVERIFY(w.port()->Open());
    w.press(QStringLiteral("Button2"));
    QCOMPARE(w.peer.read(6).size(), 6);
    w.type(QStringLiteral("portnum"), QStringLiteral("19200"));
    w.pressOpenPort();
    QTRY_COMPARE(w.port()->LineRate(), 19200); // told once the line runs at it
    w.pressOpenPort();                         // the same rate again changes nothing
    QVERIFY(w.window()->close());

    const QString port = "COM16 (" + w.peer.linkPath() + ")";
    const QString sent = "MSG Sent: 128 0 0 0 0 128";
    QCOMPARE(saved(w.log(), LogFormat::Format::Shown), QStringList{sent});
    QCOMPARE(w.logLines(), QStringList{sent});
    QCOMPARE(saved(w.log(), LogFormat::Format::Timed),
             (QStringList{"port opened: " + port + ", 9600 bit/s", sent,
                          "port rate changed: " + port + ", 19200 bit/s", "port closed: " + port}));
    const QStringList json = saved(w.log(), LogFormat::Format::Json);
    QCOMPARE(json.size(), 4);
    const QJsonObject opened = QJsonDocument::fromJson(json[0].toUtf8()).object();
    QCOMPARE(opened["event"].toString(), "opened");
    QCOMPARE(opened["port"].toString(), "COM16");
    QCOMPARE(opened["device"].toString(), w.peer.linkPath());
    QCOMPARE(opened["rate"].toInt(), 9600);
    QCOMPARE(QJsonDocument::fromJson(json[1].toUtf8()).object()["direction"].toString(), "sent");
    QCOMPARE(QJsonDocument::fromJson(json[2].toUtf8()).object()["rate"].toInt(), 19200);
    QCOMPARE(QJsonDocument::fromJson(json[3].toUtf8()).object()["event"].toString(), "closed");
}

void LogPortEventsTest::aLossAndRefusedRatesAreTold() {
    WindowOnPty w;
    // The window must not hand the far end on, or closing it here would not hang the line up.
    QVERIFY(::fcntl(w.peer.master(), F_SETFD, FD_CLOEXEC) == 0);
    answerPrompt(true);
    w.pressOpenPort();
    QVERIFY(w.port()->Open());
    // Refused at the press, and by the device once a change applies it.
    QString error;
    answerMessageBox(&error);
    w.type(QStringLiteral("portnum"), QStringLiteral("-5"));
    w.pressOpenPort();
    QTRY_VERIFY(!error.isEmpty());
    QString later;
    answerMessageBox(&later);
    const QString stored = QString::number(w.port()->Baud()); // the rate a change applies
    emit w.port()->RateRefused(QStringLiteral("Invalid baud rate 5000000 for /dev/ttyUSB5"));
    QTRY_VERIFY(!later.isEmpty());
    QString lost;
    answerMessageBox(&lost);
    w.peer.closeMaster();
    QTRY_VERIFY(!lost.isEmpty());
    QVERIFY(w.window()->close());

    const QString port = "COM16 (" + w.peer.linkPath() + ")";
    const QStringList timed = saved(w.log(), LogFormat::Format::Timed);
    QCOMPARE(timed.size(), 4); // lost: no close after it
    QCOMPARE(timed[0], "port opened: " + port + ", 9600 bit/s");
    QVERIFY2(timed[1].startsWith("port refused: " + port + ", -5 bit/s: Invalid baud rate -5"),
             qPrintable(timed[1]));
    QCOMPARE(timed[2], "port refused: " + port + ", " + stored +
                           " bit/s: Invalid baud rate 5000000 for /dev/ttyUSB5");
    QCOMPARE(timed[3], "port lost: " + port + ": " + lost.chopped(lost.endsWith('.') ? 1 : 0));
    QCOMPARE(saved(w.log(), LogFormat::Format::Shown), QStringList{});
}

void LogPortEventsTest::aRefusedOpenIsTold() {
    WindowOnPty w;
    DeviceHolder holder(w.peer.slavePath(), DeviceHolder::Way::Exclusive);
    QVERIFY(holder.holds());
    QString notice;
    answerPrompt(true);
    answerMessageBox(&notice);
    w.pressOpenPort();
    QCOMPARE(notice, QStringLiteral("Com port already open!"));
    const QStringList json = saved(w.log(), LogFormat::Format::Json);
    QCOMPARE(json.size(), 1);
    const QJsonObject refused = QJsonDocument::fromJson(json[0].toUtf8()).object();
    QCOMPARE(refused["event"].toString(), "refused");
    QCOMPARE(refused["port"].toString(), "COM16");
    QVERIFY(!refused.contains("rate"));
    // The notice's words, then who holds the port, as standard error names it.
    const QString reason = refused["reason"].toString();
    QVERIFY2(reason.startsWith("Com port already open! ") &&
                 reason.contains(QStringLiteral("process %1 (").arg(holder.pid())),
             qPrintable(reason));
}

QTEST_MAIN(LogPortEventsTest)
#include "tst_log_port_events.moc"
