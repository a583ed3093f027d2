#include "LogLine.h"
#include "LogView.h"
#include "ModalWatcher.h"
#include "TPortSelectForm.h"
#include "TSerialPort.h"
#include "ZeltorctlProcess.h"
#include "zeltor_CTRL1.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// The window against zeltorctl playing the device: what an operator without hardware does.
class ZeltorctlWindowTest : public QObject {
    Q_OBJECT
private slots:
    void aFrameFromTheWindowIsAnsweredInItsLog();
};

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
    auto* com = form.findChild<TSerialPort*>("com");
    QVERIFY(com);
    com->setPortDirectory(
        std::make_shared<MappedPortDirectory>(std::map<quint16, QString>{{16, link}}));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    whenModalShows<TPortSelectForm>([](QWidget* prompt) {
        auto* ports = prompt->findChild<QComboBox*>("PortsComboBox");
        if (ports)
            ports->setCurrentIndex(ports->findText("COM16"));
        QTest::mouseClick(prompt->findChild<QPushButton*>("OkBtn"), Qt::LeftButton);
    });
    QTest::mouseClick(form.findChild<QPushButton*>("Button1"), Qt::LeftButton);
    QTRY_VERIFY(com->Open());
    QTest::mouseClick(form.findChild<QPushButton*>("Button2"), Qt::LeftButton);

    auto* log = form.findChild<LogView*>("Log");
    QVERIFY(log);
    auto answered = [log] {
        std::vector<std::uint8_t> received;
        for (int i = 0; i < log->lineCount(); ++i) {
            const LogLine::Record record = LogLine::parse(log->line(i).toStdString());
            received.insert(received.end(), record.bytes.begin(), record.bytes.end());
        }
        return received == std::vector<std::uint8_t>{128, 10, 1, 0, 0, 139};
    };
    QTRY_VERIFY_WITH_TIMEOUT(answered(), 10000);
    QCOMPARE(log->line(0), "MSG Sent: 128 0 0 0 0 128");
    QVERIFY(serve.waitForOutput("MSG Sent: 128 10 1 0 0 139\n"));

    form.close();
    serve.process->terminate();
    QCOMPARE(serve.finish(), 143);
}

QTEST_MAIN(ZeltorctlWindowTest)
#include "tst_zeltorctl_window.moc"
