#pragma once

#include "ExitStatus.h"

#include <QString>

#include <functional>

// How a command's run ends: the first reason wins (a signal that arrives while a command winds
// down keeps its status). Every command runs the event loop with runUntilFinished().
namespace Finish {

// Ends the run with `status` unless it is ending already.
void with(int status);
// Prints the one line of a failure on standard error and ends with `status`.
void withError(int status, const QString& message);
bool isFinishing();
// The status given so far (Success while the run goes on).
int status();
// Runs the event loop until with() is called; returns the status given first.
int runUntilFinished();

// Lines the run's log holds back until its loop waits (one write a turn of the loop): written
// before a message goes to standard error and before the run ends, so that they keep their
// order with the messages and a line that cannot be written still decides the status.
// `owner` holds such lines until it releases them (before it goes).
void holdOutput(const void* owner, std::function<void()> write);
void releaseOutput(const void* owner);
void writePendingOutput();

// Prints "zeltorctl: <message>" as one line on standard error; control characters show as \xNN,
// so a message quoting a script line stays one whole line.
void printError(const QString& message);

// Why a run ends: its status and the one line said (none when empty).
struct Reason {
    int status;
    QString message;
};
// The reason of the exception being handled, wherever it was caught: a Failure's own; an
// Exception of the serial core a port error in its words; memory that ran out OutOfMemory
// (without asking for more). Any other exception is a fault of the program: thrown on.
Reason reasonOfCurrentException();

// Runs `step` from the event loop: a failure it throws ends the run, since nothing must escape
// into the loop (memory that ran out included: the run then ends as any other would, its port
// released and its link removed).
template <typename Step> void guarded(Step&& step);

} // namespace Finish

template <typename Step> void Finish::guarded(Step&& step) {
    try {
        step();
    } catch (...) {
        const Reason reason = reasonOfCurrentException();
        withError(reason.status, reason.message);
    }
}
