// An operator for the real program in a child process: a plugin that Qt loads at start (named
// in QT_QPA_GENERIC_PLUGINS), which works through the steps in ZELTOR_ROBOT, one at a time,
// on the program's own controls, and says on standard error when each is done:
//   open=COMn   press "Open Port", choose COMn in the prompt, OK
//   prompt      press "Open Port" and leave the prompt up
//   rate=TEXT   type TEXT into the rate field and press "Open Port" (a box may stay up)
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

QWidget* mainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("Form1") && widget->isVisible())
            return widget;
    return nullptr;
}

void say(const QString& text) {
    std::fprintf(stderr, "robot: %s\n", qPrintable(text));
    std::fflush(stderr);
}

class Robot : public QObject {
public:
    Robot() {
        m_steps = qEnvironmentVariable("ZELTOR_ROBOT").split(u',', Qt::SkipEmptyParts);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start(20);
    }

private:
    // From the event loop, not from inside this timer: the handler may open a modal box. The
    // press counts as handled once its handler has returned: a real press made meanwhile (while
    // the port's open looks for other holders, say) waits in the window system's queue until
    // then, and so does the robot's next one.
    void pressLater(QAbstractButton* button) {
        QMetaObject::invokeMethod(
            button,
            [this, button] {
                ++m_handling;
                button->click();
                --m_handling;
            },
            Qt::QueuedConnection);
    }

    void tick() {
        QWidget* form = mainWindow();
        if (!form)
            return;
        if (m_steps.isEmpty()) {
            m_timer.stop();
            say(QStringLiteral("all done"));
            return;
        }
        const QString step = m_steps.first();
        auto* openPort = form->findChild<QAbstractButton*>(QStringLiteral("Button1"));
        QWidget* modal = QApplication::activeModalWidget();
        if (!m_pressed) {
            if (modal || m_handling > 0)
                return;
            if (step.startsWith(QLatin1String("rate=")))
                form->findChild<QLineEdit*>(QStringLiteral("portnum"))->setText(step.mid(5));
            pressLater(openPort);
            m_pressed = true;
            return;
        }
        if (step.startsWith(QLatin1String("open="))) {
            if (!modal || qstrcmp(modal->metaObject()->className(), "TPortSelectForm") != 0)
                return;
            auto* ports = modal->findChild<QComboBox*>(QStringLiteral("PortsComboBox"));
            const int entry = ports->findText(step.mid(5));
            if (entry < 0) {
                say(QStringLiteral("no %1 in the prompt").arg(step.mid(5)));
                return;
            }
            ports->setCurrentIndex(entry);
            pressLater(modal->findChild<QAbstractButton*>(QStringLiteral("OkBtn")));
        } else if (!modal) {
            return; // "prompt" and "rate=" end with a box or the prompt up
        }
        say(step + QStringLiteral(" done"));
        m_steps.removeFirst();
        m_pressed = false;
    }

    QStringList m_steps;
    QTimer m_timer;
    bool m_pressed = false;
    int m_handling = 0; // presses whose handler is running
};

} // namespace

class RobotPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "robot.json")
public:
    QObject* create(const QString& key, const QString&) override {
        return key.compare(QLatin1String("zeltorrobot"), Qt::CaseInsensitive) == 0 ? new Robot
                                                                                   : nullptr;
    }
};

#include "Robot.moc"
