#include "WorkBeside.h"

// The claims of this host are over at once: nothing to run beside.
void runBeside(const std::function<void()>& work, const std::function<void()>& stop) {
    (void)stop;
    work();
}
