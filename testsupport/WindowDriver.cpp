/*
 * Builds the application's main form and drives it through simulated mouse and key events. Named
 * lookups all pass through control(), which ends the program on an unknown name, so callers use
 * the pointers unchecked. Port mapping and port number go straight to the port object, and should
 * be set before the open button is pressed.
 */
#include "WindowDriver.h"
#include "LogViewProbe.h"

#include "LogView.h"
#include "MappedPortDirectory.h"
#include "ModalWatcher.h"
#include "TSerialPort.h"
#include "zeltor_CTRL1.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <map>

// The window's icon lives in the app library's resources; the program registers them in main.
static void registerResources() {
    Q_INIT_RESOURCE(resources);
}

WindowDriver::WindowDriver() {
    // Comes before the form is built, so that its icon can already be found.
    registerResources();
    m_form = std::make_unique<TForm1>();
}

// Defined here because the header only forward-declares TForm1, and unique_ptr needs the full type
// to delete it.
WindowDriver::~WindowDriver() = default;

QWidget* WindowDriver::window() const {
    return m_form.get();
}

bool WindowDriver::showActive() {
    m_form->show();
    return QTest::qWaitForWindowActive(m_form.get());
}

void WindowDriver::missing(const QString& name) {
    qFatal("the window has no control named %s", qPrintable(name));
}

QLineEdit* WindowDriver::field(const QString& name) const {
    return control<QLineEdit>(name);
}

QPushButton* WindowDriver::button(const QString& name) const {
    return control<QPushButton>(name);
}

TSerialPort* WindowDriver::port() const {
    return control<TSerialPort>(QStringLiteral("com"));
}

LogView* WindowDriver::log() const {
    return control<LogView>(QStringLiteral("Log"));
}

void WindowDriver::press(const QString& name) {
    QTest::mouseClick(button(name), Qt::LeftButton);
}

void WindowDriver::type(const QString& name, const QString& text) {
    QLineEdit* target = field(name);
    QTest::mouseClick(target, Qt::LeftButton);
    if (!target->text().isEmpty()) {
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_Delete);
    }
    QTest::keyClicks(target, text);
}

QString WindowDriver::text(const QString& name) const {
    return field(name)->text();
}

void WindowDriver::mapPort(quint16 number, const QString& path) {
    // The new directory holds this one pair, not those of earlier calls.
    port()->setPortDirectory(
        std::make_shared<MappedPortDirectory>(std::map<quint16, QString>{{number, path}}));
}

void WindowDriver::choosePort(quint16 number) {
    port()->setComNumber(number);
}

bool WindowDriver::pressOpenPortAnsweringErrors(QString* error) {
    QString shown;
    // Set up before the press: a modal box would keep the click from returning.
    const QPointer<QTimer> watcher = whenModalShows<QMessageBox>([&shown](QMessageBox* box) {
        shown = box->text();
        box->close();
    });
    press(QStringLiteral("Button1"));
    delete watcher.data(); // a box that comes later is not this press's
    // Without a box this stores an empty string, clearing any earlier text.
    if (error)
        *error = shown;
    return port()->Open();
}

QStringList WindowDriver::logLines() const {
    QStringList lines = LogViewProbe(log()).text().split(QStringLiteral("\r\n"));
    // "a\r\nb\r\n" splits into "a", "b" and "", whose last is dropped; an empty log gives no
    // lines.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}
