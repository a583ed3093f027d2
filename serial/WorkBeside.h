#pragma once

#include <functional>

// Runs work that may take long (a look through every process of the host) on a thread of its
// own, while the calling thread's event loop goes on: a window keeps painting and answering.
// User input waits until the work has ended, so that no handler runs halfway through the one
// that started the work. The end arrives as a queued call on the waiting loop. Without an
// application object (no event loop to keep going) the work runs on the calling thread.
// An exception the work throws is thrown again on the calling thread. When the waiting loop ends
// before the work does (the application is told to quit), `stop` is called, so that the work
// can end at once, before it is waited for.
void runBeside(const std::function<void()>& work, const std::function<void()>& stop = {});
