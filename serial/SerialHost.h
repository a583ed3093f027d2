#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

// The host's side of a serial port: the facts about a device that Qt SerialPort does not give,
// and the holds a port takes on it. Everything here that calls the host lives in one folder per
// host (host/posix/ today); nothing else of the serial core talks to the host.

// A running program of the host.
struct HostProcess {
    qint64 pid = 0;
    QString name; // its command name; empty when the host does not tell
};

// A failure of the host, sorted into what the port's failures distinguish.
struct HostError {
    enum class Kind {
        None,
        AccessDenied, // this user may not use the device
        Busy,         // the device refuses a further user
        NotFound,     // no such device
        OutOfMemory,
        TooManyFiles, // no handle left
        BadHandle,
        Other,   // another error the host numbers in the range errors are described in
        Unknown, // beyond it
    };
    Kind kind = Kind::None;
    QString description; // the host's own words for it
};

// What a device path is, seen without opening anything.
enum class PathKind { Terminal, Missing, NoPermission, Directory, LinkLoop, NotTerminal };

// Who holds a device, and how, as far as this user can see.
struct PortProbe {
    enum class Status {
        Free,           // nobody else holds it
        Held,           // a live process holds it: `how`, `holder`
        LockPending,    // a lock file may be being written right now (`lockFile`)
        StaleExclusive, // exclusive mode left behind, nobody holds it, and this user may not
                        // open it anyway
        NoPermission,
        Missing,
        NotTerminal, // a fifo, a plain file, a device that is no terminal
        Directory,
        LinkLoop,
        Failed, // another failure of the host (`error`)
    };
    enum class Hold {
        None,
        ExclusiveMode, // the kernel's exclusive mode, set by a process that has it open
        LockFile,      // a lock file naming a live process that has it open
        Flock,         // flock() on the device
        OpenOnly,      // just open, without any lock
    };

    Status status = Status::Free;
    Hold how = Hold::None;
    std::optional<HostProcess> holder; // when the host names one
    bool holderSeen = false;           // this user could see the holder's handles on the device
    // False where the host cannot tell whether another program has a free-looking device open
    // without opening it (Windows: only an open tells, and it sets the lines of a free port).
    bool holderKnown = true;
    QString device;   // the device node the path leads to, when it leads to one
    QString lockFile; // the lock file that holds it, or is being written
    HostError error;  // for Failed

    bool isFree() const { return status == Status::Free; }
    // "process 1234 (cat), which has the device open" and the like; empty when free.
    QString describeHold() const;
};

class SerialHost {
public:
    // A port's open handle, as QSerialPort::handle() gives it.
    using Handle = qintptr;

    // ---- looking ------------------------------------------------------------------------------
    // What `path` leads to; opens nothing.
    static PathKind pathKind(const QString& path);
    // Who holds `path` now; changes nothing. A device is opened (and closed again) only where
    // that cannot disturb its line: a pseudo-terminal, or a device some process has open
    // already. Listing many ports this way resets no board.
    static PortProbe probe(const QString& path);
    // The same for several paths, with one pass over the host's processes for all of them.
    static QList<PortProbe> probe(const QStringList& paths);

    // ---- an open port's handle ------------------------------------------------------------------
    // The device's current output rate in bits per second (also non-standard rates).
    static std::optional<qint32> currentRate(Handle handle);
    // Bytes handed to the driver that have not left the machine yet; 0 when the device cannot
    // tell (a pseudo-terminal forwards at once).
    static int outputQueued(Handle handle);
    // Bytes the driver has received that nobody has read yet.
    static int inputQueued(Handle handle);
    // True when the device behind the handle is gone: unplugged, or the far end of a
    // pseudo-terminal closed.
    static bool hungUp(Handle handle);
};

// Waits for received bytes on a handle of its own and reads them, on whatever thread calls it:
// there the wait costs what a plain blocking read costs, with no event loop around it. Any
// thread may wake it.
class HandleReader {
public:
    // Reads through a duplicate of `handle` of its own. An invalid reader when the host cannot
    // wait this way; the caller then reads as before.
    explicit HandleReader(SerialHost::Handle handle);
    ~HandleReader();
    HandleReader(const HandleReader&) = delete;
    HandleReader& operator=(const HandleReader&) = delete;
    bool valid() const;

    enum class Result {
        Bytes,  // `*got` bytes read: what the driver held, at most `size`
        Woken,  // wake() was called (before or during the wait)
        Failed, // the device hung up or went away
    };
    Result waitAndRead(char* into, qint64 size, qint64* got);
    // Reads what the driver holds now, without waiting: bytes read, 0 for none, -1 when the
    // device failed. Only while no wait of this reader is running.
    qint64 readNow(char* into, qint64 size);
    // Bytes the driver holds for reading.
    qint64 queued() const;
    // The reader's own handle on the device (to watch it from an event loop).
    SerialHost::Handle handle() const;
    void wake();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Ends a claim's waits (a lock file's grace) from another thread, at once: the port's open was
// stopped (closed meanwhile, or the program is ending) and nothing may keep it.
class ClaimStop {
public:
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_woken.notify_all();
    }
    bool stopped() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped;
    }
    // Waits for `time` to pass; true, at once, when stopped meanwhile.
    bool waitFor(std::chrono::milliseconds time) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_woken.wait_for(lock, time, [this] { return m_stopped; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_stopped = false;
};

// The holds this program takes on a device before its port opens it, kept while the port is
// open: its own handle on the device with a flock, and its own lock file. They are taken first,
// so that of programs racing for the device exactly one gets it; only then does it look for
// programs that had the device open before (a look that reads every process's handles, slow on
// a machine of many processes: run the claim beside the window's thread). The claim's handle
// also keeps the device open between the look and the port's own open, so that no close in
// between is the device's last (the last close drops DTR, which resets many boards).
class ClaimStop;

class DeviceClaim {
public:
    // Takes the holds on what `path` leads to and looks who else holds it. Blocks. Lock files
    // are looked for and made in `lockFolders` (those of lockFolders() unless told). Another
    // thread may end the claim's waits through `stop`: the claim then holds nothing.
    explicit DeviceClaim(const QString& path);
    DeviceClaim(const QString& path, const QStringList& lockFolders);
    DeviceClaim(const QString& path, std::shared_ptr<ClaimStop> stop);
    ~DeviceClaim(); // releases every hold
    DeviceClaim(const DeviceClaim&) = delete;
    DeviceClaim& operator=(const DeviceClaim&) = delete;

    // Free when this claim holds the device; otherwise who holds it, or why it cannot be had.
    const PortProbe& probe() const;
    // Looks again, after the port's own open was refused.
    const PortProbe& probeAgain();
    // For a claim that holds the device: whether any lock folder takes files from this user.
    // This program's lock file is made in the first that does, unless a file that is no hold
    // but not this user's to remove sits at its name. Lock files that name an ended process,
    // this one, or nothing readable past the grace were removed first (never a file that names
    // a live process, never one this user may not remove).
    bool lockFolderWritable() const;
    // The rate the device runs at now (for a port opened at rate 0).
    std::optional<qint32> currentRate() const;
    // The name under which the port's own open reaches the device this claim holds: a name no
    // other user can guess or plant a lock file for. Empty when none can be made.
    QString openName();
    // The port has its own handle on the device (or its open failed): that name goes.
    void opened();
    // The claim's own handle on the device, open for as long as the claim (-1: none). A port
    // may read the device through it while its line only writes.
    SerialHost::Handle handle() const;
    // The folders lock files are looked for and made in, in the order they are tried.
    static QStringList lockFolders();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
