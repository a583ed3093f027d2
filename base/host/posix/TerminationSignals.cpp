#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A handler may only make async-signal-safe calls; it writes the signal's number into a pipe
// that the event loop watches.
int g_writeEnd = -1;
volatile std::sig_atomic_t g_pending = 0;

void onSignal(int number) {
    if (g_pending == 0)
        g_pending = number;
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
    errno = saved;
}

constexpr int Caught[] = {SIGHUP, SIGINT, SIGTERM};

} // namespace

// The pipe the handler writes into and the handling it replaced, given back when it goes.
struct TerminationSignals::Private {
    int pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction previous[std::size(Caught)]{};

    Private() = default;
    Private(const Private&) = delete;
    Private& operator=(const Private&) = delete;
    ~Private() {
        if (pipe[0] < 0)
            return;
        for (std::size_t i = 0; i < std::size(Caught); ++i)
            ::sigaction(Caught[i], &previous[i], nullptr);
        g_writeEnd = -1;
        notifier.reset(); // before its handle closes
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
};

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>()) {
    if (::pipe2(d->pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the host's default handling stays
    g_writeEnd = d->pipe[1];
    d->notifier = std::make_unique<QSocketNotifier>(d->pipe[0], QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(d->pipe[0], &byte, 1) == 1)
            emit received(int(byte));
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Caught); ++i)
        ::sigaction(Caught[i], &action, &d->previous[i]);
}

TerminationSignals::~TerminationSignals() = default;

int TerminationSignals::pending() {
    return int(g_pending);
}
