#pragma once

#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

// Runs `act` on the next visible modal window of class Box (message boxes and dialogs run their
// own event loop, so a test must answer them from a timer). Gives up after `timeoutMs`. The
// watcher can be ended early by deleting the timer it returns.
template <typename Box = QWidget, typename Act>
QPointer<QTimer> whenModalShows(Act act, int timeoutMs = 5000) {
    auto* timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, waited, timeoutMs]() mutable {
        Box* box = qobject_cast<Box*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(box);
        } else if ((*waited += 10) > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
    return timer;
}

// Closes every modal box that shows while it lives, keeping count and each box's text (for
// runs where any number of boxes may come, such as a benchmark's flood or a lost device).
class ModalAnswerer : public QObject {
public:
    ModalAnswerer() {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* box = QApplication::activeModalWidget();
            if (box && box->isVisible()) {
                texts << box->property("text").toString();
                ++answered;
                box->close();
            }
        });
        m_timer.start(5);
    }
    int answered = 0;
    QStringList texts;

private:
    QTimer m_timer;
};
