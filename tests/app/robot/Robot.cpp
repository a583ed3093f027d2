// An operator for the real program in a child process: a plugin that Qt loads at start (named
// in QT_QPA_GENERIC_PLUGINS), which works through the steps in ZELTOR_ROBOT, one at a time,
// on the program's own controls, and says on standard error when each is done:
//   open=COMn   press "Open Port", choose COMn in the prompt, OK
//   prompt      press "Open Port" and leave the prompt up
//   rate=TEXT   type TEXT into the rate field and press "Open Port" (a box may stay up)
//   cancel      press "Open Port", Cancel in the prompt, and say the error box's title
//   report      say the window's place and size, its layout direction and the style
//   save=PATH   Save As from the log's menu: say the folder the dialog starts in, save to PATH
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>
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
        if (step == QLatin1String("report") || step == QLatin1String("cancel") ||
            step.startsWith(QLatin1String("save="))) {
            if (moreStep(form, step, modal))
                next(step);
            return;
        }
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
        next(step);
    }

    void next(const QString& step) {
        say(step + QStringLiteral(" done"));
        m_steps.removeFirst();
        m_pressed = false;
        m_phase = 0;
    }

    // The steps that look at the window and its dialogs; true when the step is done.
    bool moreStep(QWidget* form, const QString& step, QWidget* modal) {
        if (step == QLatin1String("report")) {
            const QRect frame = form->frameGeometry();
            const QWidget* log = form->findChild<QWidget*>(QStringLiteral("Log"));
            say(QStringLiteral("window %1,%2 %3x%4 client %5x%6 log at %7,%8 %9 style %10")
                    .arg(frame.x())
                    .arg(frame.y())
                    .arg(frame.width())
                    .arg(frame.height())
                    .arg(form->width())
                    .arg(form->height())
                    .arg(log ? log->x() : -1)
                    .arg(log ? log->y() : -1)
                    .arg(form->layoutDirection() == Qt::RightToLeft ? "right-to-left"
                                                                    : "left-to-right")
                    .arg(form->style()->name()));
            return true;
        }
        if (step == QLatin1String("cancel")) {
            if (m_phase == 0 && !modal && m_handling == 0) {
                pressLater(form->findChild<QAbstractButton*>(QStringLiteral("Button1")));
                m_phase = 1;
            } else if (m_phase == 1 && modal &&
                       qstrcmp(modal->metaObject()->className(), "TPortSelectForm") == 0) {
                pressLater(modal->findChild<QAbstractButton*>(QStringLiteral("AbortBtn")));
                m_phase = 2;
            } else if (auto* box = qobject_cast<QMessageBox*>(modal); m_phase == 2 && box) {
                say(QStringLiteral("box title %1").arg(box->windowTitle()));
                QMetaObject::invokeMethod(box, &QDialog::accept, Qt::QueuedConnection);
                m_phase = 3;
            } else if (m_phase == 3 && !modal && m_handling == 0) {
                return true;
            }
            return false;
        }
        // save=PATH
        QWidget* log = form->findChild<QWidget*>(QStringLiteral("Log"));
        if (m_phase == 0 && !modal && log) {
            const QPoint at = log->rect().center();
            QCoreApplication::postEvent(
                log, new QContextMenuEvent(QContextMenuEvent::Keyboard, at, log->mapToGlobal(at)));
            m_phase = 1;
        } else if (m_phase == 1) {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* menu = qobject_cast<QMenu*>(widget);
                QAction* save = menu && menu->isVisible()
                                    ? menu->findChild<QAction*>(QStringLiteral("save-as"))
                                    : nullptr;
                if (save) {
                    menu->hide(); // not closed: a menu that deletes itself on close
                    QMetaObject::invokeMethod(save, &QAction::trigger, Qt::QueuedConnection);
                    m_phase = 2;
                }
            }
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal); m_phase == 2 && dialog) {
            say(QStringLiteral("dialog in %1").arg(dialog->directory().absolutePath()));
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(step.mid(5));
            QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
            m_phase = 3;
        } else if (m_phase == 3 && !modal) {
            return true;
        }
        return false;
    }

    QStringList m_steps;
    QTimer m_timer;
    bool m_pressed = false;
    int m_phase = 0;    // how far a step of several has come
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
