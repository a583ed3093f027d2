#pragma once
// The flood through a pseudo-terminal into the real window, and the same flood into a plain
// reader for comparison. Forks its far ends, so call it before any QApplication exists.

#include <cstdint>

namespace bench {

struct IngestOptions {
    double mb = 32;            // 10^6 bytes
    double paceMBps = 0;       // 0: as fast as the tty takes them
    int groupBytes = 0;        // paced: the device's group size (0: one slice a millisecond)
    bool raw = true;           // also measure the plain reader
    bool progress = false;     // print a line every few seconds
    bool stallTimer = true;    // measure stalls; its 1 kHz wake-ups cost CPU of their own
    bool receiveThread = true; // the window's port reads on its own thread (false: on the window's)
    int rounds = 0;            // paced: rounds of the window, the bare reader and the common Qt
                               // terminal in turn, each round its own processes, and medians
    bool terminal = true;      // in rounds: the common Qt terminal too, when it can run here
    std::size_t writeBytes = 65536; // unpaced: the far end's writes
    bool cat = false;               // also measure `cat` reading the same kind of pty pair
    std::uint64_t seed = 20240601;
    double idleTimeoutS = 15; // give up when nothing arrives for this long
};

// Prints the figures; returns 0 when every byte arrived in order.
int runIngest(int& argc, char** argv, const IngestOptions& options); // Qt keeps &argc

} // namespace bench
