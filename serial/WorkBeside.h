#pragma once

#include <functional>

// Runs work that may take long (a look through every process of the host) on a thread of its
// own, while the calling thread's event loop goes on: a window keeps painting and answering.
// User input waits until the work has ended, so that no handler runs halfway through the one
// that started the work. The end arrives as a queued call on the waiting loop. Without an
// application object (no event loop to keep going) the work runs on the calling thread.
// An exception the work throws is thrown again on the calling thread.
void runBeside(const std::function<void()>& work);
