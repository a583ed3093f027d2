#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>

class TSerialPort;

// The log is the record of the exchange: what the port had read before an operator's input is
// logged before anything that input logs. A steady stream's groups wait on the port's side for
// their hand-over (once a drawing interval); this filter, on the whole application (the window
// and every box or prompt it opens), has the port announce what it has read before any input
// event is delivered.
class ReadBeforeInput : public QObject {
public:
    // Filters the application's events from now on, until it is destroyed.
    explicit ReadBeforeInput(TSerialPort* port, QObject* parent = nullptr);

    // Presses, releases and clicks of keys, buttons and touches, wheel turns, shortcuts, context
    // menus and typed text: what an operator does. Pointer moves and hovering are not (they send
    // nothing and log nothing, and a pointer resting on the window moves often).
    static bool isInput(QEvent::Type type);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<TSerialPort> m_port; // the window's, which may go first
};
