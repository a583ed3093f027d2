#pragma once

#include <QString>

#include <sys/types.h>

// Another program holding a device: a forked child that opens it and keeps it until released.
// The child makes only plain system calls (no Qt) and leaves with _exit.
class DeviceHolder {
public:
    enum class Way {
        Exclusive, // opens it and sets the kernel's exclusive mode (TIOCEXCL)
        Flock,     // opens it and takes flock(LOCK_EX)
        Open,      // just opens it, as a reader that takes no lock does
        PathOnly,  // opens it with O_PATH: no permission needed, no use of the device possible
        Nothing,   // just lives; the test writes a lock file naming its pid
    };

    // What else the child does before it reports that it holds the device.
    struct Plan {
        int userId = -1;    // runs as this user (and group) from the start; -1: as the test
        QString lockFile;   // writes this lock file ("%10d\n"), as the user it runs as
        qint64 lockPid = 0; // the number the lock file names; 0: the child's own
        // Flocks this many files of its own after the device (the host lists newer locks
        // first), all on one processor, so that the device's lock stands far down the list.
        int flocksAfter = 0;
        // Hands everything to a child of its own and ends, as `flock DEV sleep` does when the
        // `flock` is killed: the heir holds, and the host's lock table names the one that ended.
        bool handOver = false;
    };

    DeviceHolder(const QString& devicePath, Way way);
    DeviceHolder(const QString& devicePath, Way way, const Plan& plan);
    ~DeviceHolder(); // releases the device and reaps the child

    // Ends the child at once (SIGKILL), as a crash ends a program: it releases nothing itself.
    void kill();

    // True once the child holds the device.
    bool holds() const { return m_holds; }
    pid_t pid() const { return m_pid; } // the process that holds now (the heir, after a hand-over)
    pid_t takerPid() const { return m_takerPid; } // the one that took the holds

    // A process id that belonged to a process which has ended (for stale lock files).
    static pid_t deadPid();

private:
    pid_t m_pid = -1;
    pid_t m_takerPid = -1;
    bool m_ownChild = true; // an heir is not this process's child
    int m_release = -1;     // closing it lets the child go
    bool m_holds = false;
};
