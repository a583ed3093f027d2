#include "WorkBeside.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

void runBeside(const std::function<void()>& work, const std::function<void()>& stop) {
    if (!QCoreApplication::instance()) {
        work();
        return;
    }
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    QEventLoop loop;
    // A plain thread: it needs no handle of its own (an event dispatcher would), so the work
    // can also tell when this program has used up its handles.
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        work(); // no thread to be had: the work runs here
        return;
    }
    // An application told to quit ends every event loop at once: the work is waited for then.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!done && stop)
        stop();
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}
