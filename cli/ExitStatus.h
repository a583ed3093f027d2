#pragma once

// What a script or a test rig reads from the program's exit status.
namespace ExitStatus {

inline constexpr int Success = 0;
inline constexpr int ExpectationFailed = 1; // an expect line saw other bytes, or too few in time
inline constexpr int PortError = 2;         // the port could not be opened, or failed while open
inline constexpr int Usage = 64;            // a wrong command line, script or replies file
// Standard output or the log file could not be written (a closed pipe, a full disk).
inline constexpr int OutputFailed = 74;
// The machine's memory (or the address space the run was given) ran out while the run went on.
inline constexpr int OutOfMemory = 71;

// Ended by a signal that the program caught (hang-up 129, Ctrl+C 130, kill 143): the shell's
// convention, 128 + its number.
constexpr int forSignal(int signalNumber) {
    return 128 + signalNumber;
}

} // namespace ExitStatus
