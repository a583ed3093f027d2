// A flood of pseudo-random bytes from a far end (another process) into the real window:
// throughput, CPU, memory, event-loop stalls, loss; and a plain reader on the same kind of pty.
//   bench_ingest [--mb 32] [--pace MB/s [--group N]] [--no-raw] [--no-stall-timer] [--seed N]
//                [--window-thread]   the window's port reads on the window's thread (as before)
//                [--rounds N [--no-terminal]]  paced: N rounds of the window, the bare reader and
//                    the common Qt terminal (cutecom, under the same X display) in turn, each
//                    round's ratios and their medians
//                [--write N]         unpaced: the far end writes N bytes at a time (65536)
//                [--cat]             unpaced: also `cat` on the same kind of pty pair, and the
//                                    window's rate and CPU per MB as ratios to cat's
// e.g. a device at 115200 baud answering in 16-byte groups: --mb 0.6 --pace 0.01152 --group 16
// the flood against cat: --mb 256 --write 8192 --cat --no-raw --no-stall-timer

#include "BenchSupport.h"
#include "Ingest.h"

int main(int argc, char** argv) {
    bench::printMachine("bench_ingest");
    bench::IngestOptions o;
    o.mb = bench::flagValue(argc, argv, "--mb", o.mb);
    o.paceMBps = bench::flagValue(argc, argv, "--pace", 0);
    o.groupBytes = int(bench::flagValue(argc, argv, "--group", 0));
    o.raw = !bench::flagSet(argc, argv, "--no-raw");
    o.stallTimer = !bench::flagSet(argc, argv, "--no-stall-timer");
    o.receiveThread = !bench::flagSet(argc, argv, "--window-thread");
    o.rounds = o.paceMBps > 0 ? int(bench::flagValue(argc, argv, "--rounds", 0)) : 0;
    o.terminal = !bench::flagSet(argc, argv, "--no-terminal");
    o.seed = std::uint64_t(bench::flagValue(argc, argv, "--seed", double(o.seed)));
    o.writeBytes = std::size_t(bench::flagValue(argc, argv, "--write", double(o.writeBytes)));
    o.cat = bench::flagSet(argc, argv, "--cat");
    o.progress = o.mb >= 128 || o.paceMBps > 0;
    return bench::runIngest(argc, argv, o);
}
