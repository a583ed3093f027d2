#pragma once

#include <QObject>

#include <memory>

// The requests to end that reach a program from outside: log-out (hang-up), Ctrl+C in the
// terminal that started it, and `kill`. Each arrives as `received` on the event loop of the
// thread that made this object, so the program can end as its own close would (port closed,
// holds and lock files released) instead of being cut off where it stands.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Catches the signals from now on; one object per program.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override; // the host's default handling comes back

    // The first signal caught so far, 0 while none came: for work that runs outside the event
    // loop (reading a script, waiting on a full output) and must stop when asked to end.
    static int pending();

signals:
    void received(int signalNumber);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
