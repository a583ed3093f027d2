#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <memory>

// Runs `act` on the next visible modal window of class Box (message boxes and dialogs run their
// own event loop, so a test must answer them from a timer). Gives up after `timeoutMs`.
template <typename Box = QWidget, typename Act> void whenModalShows(Act act, int timeoutMs = 5000) {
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
}
