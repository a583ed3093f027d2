#include "WindowDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QWindow>

// What the operator sees on a screen of another density: the whole window grows, and still no
// control's text is cut and no control leaves the client area. CTest runs this at factors 1
// and 2 (QT_SCALE_FACTOR).
class HiDpiTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void windowGrowsOnTheScreen();
    void everyControlStaysInsideTheClientArea();
    void noControlsTextIsClipped();

private:
    std::unique_ptr<WindowDriver> w;
};

namespace {

qreal requestedFactor() {
    const qreal f = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
    return f > 0 ? f : 1;
}

// The width a text needs in `widget`'s font (the font the control paints with).
int advance(const QWidget* widget, const QString& text) {
    return widget->fontMetrics().horizontalAdvance(text);
}

// The part of a button or check box where its caption is drawn, as the style lays it out.
QRect captionRect(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const bool isCheckBox = qobject_cast<const QCheckBox*>(button);
    return button->style()->subElementRect(
        isCheckBox ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option, button);
}

} // namespace

void HiDpiTest::init() {
    w = std::make_unique<WindowDriver>();
    w->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->window()));
}

void HiDpiTest::cleanup() {
    w.reset();
}

void HiDpiTest::windowGrowsOnTheScreen() {
    // Without this the other cases would prove nothing about a dense screen.
    QWidget* form = w->window();
    QCOMPARE(form->windowHandle()->devicePixelRatio(), requestedFactor());
    const QImage shown = form->grab().toImage();
    QCOMPARE(shown.size(), QSize(586, 318) * requestedFactor());
}

void HiDpiTest::everyControlStaysInsideTheClientArea() {
    QWidget* form = w->window();
    const QList<QWidget*> controls = form->findChildren<QWidget*>();
    QVERIFY(controls.size() >= 21);
    for (const QWidget* control : controls) {
        if (control->isWindow() || control->objectName().isEmpty() ||
            control->objectName().startsWith(QLatin1String("qt_")))
            continue; // the parts of a control (scroll bars, viewports) belong to it
        const QRect onForm(control->mapTo(form, QPoint(0, 0)), control->size());
        QVERIFY2(form->rect().contains(onForm), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                                                               .arg(control->objectName())
                                                               .arg(onForm.x())
                                                               .arg(onForm.y())
                                                               .arg(onForm.width())
                                                               .arg(onForm.height())));
        // Inside the panel, the argument field keeps within the panel's inner area.
        if (control->parentWidget() != form)
            QVERIFY2(control->parentWidget()->contentsRect().contains(control->geometry()),
                     qPrintable(control->objectName()));
    }
}

void HiDpiTest::noControlsTextIsClipped() {
    QWidget* form = w->window();
    int checked = 0;
    for (const QLabel* label : form->findChildren<QLabel*>()) {
        QVERIFY2(label->contentsRect().width() >= advance(label, label->text()),
                 qPrintable(label->objectName()));
        QVERIFY2(label->height() >= label->fontMetrics().height(), qPrintable(label->objectName()));
        ++checked;
    }
    for (const QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
        const QRect caption = captionRect(button);
        QVERIFY2(caption.width() >= advance(button, button->text()),
                 qPrintable(button->objectName()));
        QVERIFY2(caption.height() >= button->fontMetrics().height(),
                 qPrintable(button->objectName()));
        ++checked;
    }
    for (const QLineEdit* field : form->findChildren<QLineEdit*>()) {
        // A field's stored texts must show whole; typing longer ones scrolls, as it should.
        const int frame = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field);
        const QRect inner = field->rect().adjusted(frame, frame, -frame, -frame);
        QVERIFY2(inner.width() >= advance(field, field->text()), qPrintable(field->objectName()));
        QVERIFY2(inner.height() >= field->fontMetrics().height(), qPrintable(field->objectName()));
        ++checked;
    }
    for (const QListWidget* list : form->findChildren<QListWidget*>()) {
        // The instruction names are read whole, without scrolling sideways.
        for (int row = 0; row < list->count(); ++row) {
            const QListWidgetItem* item = list->item(row);
            QVERIFY2(list->viewport()->width() >= advance(list, item->text().trimmed()),
                     qPrintable(item->text()));
        }
        ++checked;
    }
    QVERIFY(checked >= 3 + 3 + 7 + 1); // labels, buttons and the check box, fields, the list
}

QTEST_MAIN(HiDpiTest)
#include "tst_hidpi.moc"
