#include "TerminationSignals.h"

#include <QWinEventNotifier>

#include <windows.h>

#include <atomic>
#include <memory>

// Windows asks a console program to end through its console: Ctrl+C or Ctrl+Break, the console
// window's close, log-off and shut-down. The system calls the handler on a thread of its own;
// it only records the request and sets an event that the event loop watches.

namespace {

constexpr int HangUp = 1;    // the console closed, log-off, shut-down
constexpr int Interrupt = 2; // Ctrl+C, Ctrl+Break

HANDLE g_requested = nullptr;
HANDLE g_ended = nullptr;
std::atomic<int> g_signal{0};

BOOL WINAPI onConsoleEvent(DWORD event) {
    const bool closing =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    g_signal = closing ? HangUp : Interrupt;
    SetEvent(g_requested);
    // After a close the system ends the process once this returns: give the program the time to
    // close its port first.
    if (closing)
        WaitForSingleObject(g_ended, 4000);
    return TRUE;
}

} // namespace

// The event the handler sets, watched by the event loop; the handler goes with it.
struct TerminationSignals::Private {
    std::unique_ptr<QWinEventNotifier> notifier;

    Private() = default;
    Private(const Private&) = delete;
    Private& operator=(const Private&) = delete;
    ~Private() {
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
        notifier.reset(); // before its event closes
        SetEvent(g_ended);
        CloseHandle(g_requested);
        g_requested = nullptr;
    }
};

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>()) {
    g_requested = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    d->notifier = std::make_unique<QWinEventNotifier>(g_requested);
    connect(d->notifier.get(), &QWinEventNotifier::activated, this,
            [this] { emit received(g_signal.load()); });
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TerminationSignals::~TerminationSignals() = default;

int TerminationSignals::pending() {
    return g_signal.load();
}
