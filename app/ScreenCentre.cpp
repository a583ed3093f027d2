#include "ScreenCentre.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

void centre(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QMargins frame =
        window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    const QSize outer = window->size().grownBy(frame);
    const QPoint middle = screen->geometry().center();
    // QRect::center() of an odd size is its middle pixel; of an even one, the pixel before.
    const QPoint corner(middle.x() - (outer.width() - 1) / 2,
                        middle.y() - (outer.height() - 1) / 2);
    // The window's own place, inside the frame: managers differ in whether a move of a framed
    // window places its frame or the window, never in where the window itself then stands.
    window->setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), window->size()));
}

// Centres the widget's window at its first exposure, then goes.
class AtFirstExposure : public QObject {
public:
    explicit AtFirstExposure(QWidget* window)
        : QObject(window)
        , m_window(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && m_window && m_window->windowHandle() &&
            m_window->windowHandle()->isExposed()) {
            centre(m_window);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
};

} // namespace

void ScreenCentre::place(QWidget* window) {
    window->winId(); // the native window, to watch its exposure
    // At once by the frame Qt knows (none before the manager has framed the window), so the
    // window first appears near the centre; exactly once the frame is known.
    centre(window);
    if (QWindow* handle = window->windowHandle())
        handle->installEventFilter(new AtFirstExposure(window));
}
