#include "ReadBeforeInput.h"

#include "TSerialPort.h"

#include <QCoreApplication>

ReadBeforeInput::ReadBeforeInput(TSerialPort* port, QObject* parent)
    : QObject(parent)
    , m_port(port) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool ReadBeforeInput::isInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

bool ReadBeforeInput::eventFilter(QObject* watched, QEvent* event) {
    // An input reaches the application's filters once for its window and again for the widget
    // it goes to; the second time nothing read is left unannounced, or only what came between.
    if (m_port && isInput(event->type()))
        m_port->announceRead();
    return QObject::eventFilter(watched, event);
}
