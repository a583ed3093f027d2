#include "zeltor_CTRL1.h"

#include <QApplication>
#include <QFontInfo>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

// On a screen of another density the window keeps its layout in proportion: every control's
// place and size, the client area and the font all scale by the same factor. CTest runs this
// at factors 1 and 2 (QT_SCALE_FACTOR).
class HiDpiTest : public QObject {
    Q_OBJECT
private slots:
    void layoutScalesInProportion_data();
    void layoutScalesInProportion();
    void fontScalesWithTheLayout();
};

namespace {
qreal factor() {
    const qreal f = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
    return f > 0 ? f : 1;
}
} // namespace

void HiDpiTest::layoutScalesInProportion_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("stored"); // in pixels of a 96 dpi screen
    QTest::newRow("window") << "Form1" << QRect(0, 0, 586, 318);
    QTest::newRow("Open Port") << "Button1" << QRect(136, 0, 75, 25);
    QTest::newRow("start byte") << "BYTE1" << QRect(488, 32, 89, 21);
    QTest::newRow("checksum") << "BYTE6" << QRect(8, 32, 89, 21);
    QTest::newRow("instruction list") << "ListBox1" << QRect(344, 104, 225, 201);
    QTest::newRow("log") << "Log" << QRect(8, 152, 321, 153);
    QTest::newRow("guide line") << "Shape1" << QRect(432, 48, 9, 57);
}

void HiDpiTest::layoutScalesInProportion() {
    QFETCH(QString, name);
    QFETCH(QRect, stored);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const qreal dpr = form.windowHandle()->devicePixelRatio();
    QCOMPARE(dpr, factor());
    QWidget* control = name == QLatin1String("Form1") ? &form : form.findChild<QWidget*>(name);
    QVERIFY(control);
    // Device pixels on the screen, against the stored layout scaled by the factor.
    const QRect logical(control->mapTo(&form, QPoint(0, 0)), control->size());
    const QRect device(logical.topLeft() * dpr, logical.size() * dpr);
    QCOMPARE(device, QRect(stored.topLeft() * factor(), stored.size() * factor()));
    if (control == &form)
        QCOMPARE(form.windowHandle()->size() * dpr, QSize(586, 318) * factor());
}

void HiDpiTest::fontScalesWithTheLayout() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The font keeps its size in layout units, so on the screen it grows with the controls.
    const QFontInfo info(form.font());
    QCOMPARE(info.pointSize(), 8);
    const qreal devicePixels = info.pixelSize() * form.windowHandle()->devicePixelRatio();
    QCOMPARE(devicePixels, info.pixelSize() * factor());
    QVERIFY(form.BYTE1->height() * factor() >= QFontMetrics(form.font()).height() * factor());
}

QTEST_MAIN(HiDpiTest)
#include "tst_hidpi.moc"
