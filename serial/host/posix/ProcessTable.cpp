#include "ProcessTable.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// The numeric entries of a /proc folder: process ids, or handle numbers.
template <typename Each> void forEachNumber(DIR* folder, Each each) {
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0')
            each(number, entry->d_name);
    }
}

QByteArray readSmallFile(const QByteArray& path) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return file.read(4096);
}

// The whole of a small file of the host's (/proc/locks grows with every lock of every user; an
// fdinfo with a line for each lock on its file).
QByteArray readWhole(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray text;
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(block, int(n));
    }
    ::close(fd);
    return text;
}

// The value of field `name` ("flags:", "tty-index:") of an fdinfo's text; -1 when missing.
long long fdinfoField(const QByteArray& text, const char* name, int base) {
    const qsizetype at = text.indexOf(name);
    if (at < 0 || (at > 0 && text.at(at - 1) != '\n'))
        return -1;
    return std::strtoll(text.constData() + at + std::strlen(name), nullptr, base);
}

// What an fdinfo says of the handle it describes.
struct HandleInfo {
    bool readable = false; // the host let this user read it
    bool pathOnly = false; // opened with O_PATH: it can neither read nor write the device
    bool flock = false;    // holds a flock on its file
    int ptyIndex = -1;     // the pseudo-terminal a master handle plays, -1 if none
};

HandleInfo handleInfo(int fdinfo, const char* handle) {
    HandleInfo info;
    if (fdinfo < 0)
        return info;
    const QByteArray text = readWhole(fdinfo, handle);
    if (text.isEmpty())
        return info;
    info.readable = true;
    const long long flags = fdinfoField(text, "flags:", 8);
    info.pathOnly = flags >= 0 && (flags & O_PATH) != 0;
    info.ptyIndex = int(fdinfoField(text, "tty-index:", 10));
    // "lock:\t1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF": a flock is the open file's own,
    // so it shows on every handle that shares it.
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("lock:") && line.contains(" FLOCK ") && !line.contains("->"))
            info.flock = true;
    }
    return info;
}

bool isPtyMaster(const struct stat& node) {
    return S_ISCHR(node.st_mode) && ::major(node.st_rdev) == 5 && ::minor(node.st_rdev) == 2;
}

QByteArray procPath(qint64 pid, const char* leaf) {
    return "/proc/" + QByteArray::number(pid) + '/' + leaf;
}

} // namespace

bool ProcessTable::Openers::contains(qint64 pid) const {
    for (const HostProcess& process : processes) {
        if (process.pid == pid)
            return true;
    }
    return false;
}

namespace {

// The handles listed in a process's fd folder, read straight into a buffer on the stack: a
// look at thousands of processes should not allocate a directory stream for each.
template <typename Each> void forEachHandle(int fds, Each each) {
    alignas(8) char block[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fds, block, sizeof block);
        if (n <= 0)
            return;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(block + offset);
            offset += entry->d_reclen;
            char* end = nullptr;
            const long number = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0')
                each(number, entry->d_name);
        }
    }
}

// A device looked for, and the pty index it has if it is a pseudo-terminal's slave (-1 else).
struct Target {
    dev_t rdev;
    int ptyIndex;
};

Target targetOf(dev_t rdev) {
    const unsigned ptyMajor = ::major(rdev);
    return {rdev,
            ptyMajor >= 136 && ptyMajor <= 143 ? int((ptyMajor - 136) * 256 + ::minor(rdev)) : -1};
}

// What one process has of a target.
struct Seen {
    ProcessTable::Opening opening = ProcessTable::Opening::DoesNot;
    bool flocks = false; // one of its handles on the target holds a flock
};

// What the look is after, the same for every process: the devices, and this process's own
// handles on them, which do not count.
struct Look {
    int proc = -1; // /proc
    std::vector<Target> targets;
    const QSet<int>* ownHandles = nullptr;
    pid_t self = ::getpid();
    bool anyPty = false; // one of the targets is a pseudo-terminal's slave
};

// One thread's working room, reused from process to process: a look at thousands of processes
// allocates nothing per process.
struct Scratch {
    std::vector<char> opened; // per target: a handle of the process is open on it
    std::vector<char> plays;  // per target: the process holds its pseudo-terminal's master
};

// What one process has open of each target, read from its handles once: `seen` gets one entry
// per target.
void scanProcess(const Look& look, qint64 pid, Scratch* scratch, std::vector<Seen>* seen) {
    using Opening = ProcessTable::Opening;
    const int proc = look.proc;
    const std::vector<Target>& targets = look.targets;
    seen->assign(targets.size(), Seen{});
    char path[64];
    std::snprintf(path, sizeof path, "%lld/fd", static_cast<long long>(pid));
    const int fds = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) {
        if (errno == EACCES || errno == EPERM)
            seen->assign(targets.size(), Seen{Opening::Unseen, false});
        return;
    }
    const bool self = pid == look.self;
    // A program that holds the master of a pseudo-terminal plays the device behind it; it may
    // keep the slave open too (so that the line is not hung up between users), and is no
    // holder of it.
    std::vector<char>& opened = scratch->opened;
    std::vector<char>& plays = scratch->plays;
    opened.assign(targets.size(), 0);
    plays.assign(targets.size(), 0);
    const bool anyPty = look.anyPty;
    int fdinfo = -1;
    const auto infoOf = [&](const char* handle) {
        if (fdinfo < 0) {
            std::snprintf(path, sizeof path, "%lld/fdinfo", static_cast<long long>(pid));
            fdinfo = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        return handleInfo(fdinfo, handle);
    };
    forEachHandle(fds, [&](long fd, const char* handle) {
        if (self && look.ownHandles->contains(int(fd)))
            return;
        struct stat node {};
        // Follows the handle to what it is open on.
        if (::fstatat(fds, handle, &node, 0) != 0)
            return;
        if (S_ISCHR(node.st_mode)) {
            std::optional<HandleInfo> info;
            for (std::size_t i = 0; i < targets.size(); ++i) {
                if (node.st_rdev != targets[i].rdev)
                    continue;
                if (!info)
                    info = infoOf(handle);
                // An O_PATH handle needs no permission on the device and cannot use it: anyone
                // could hold one to look like a holder. One whose flags cannot be read counts.
                if (info->pathOnly)
                    continue;
                opened[i] = 1;
                (*seen)[i].flocks = (*seen)[i].flocks || info->flock;
            }
        }
        if (anyPty && isPtyMaster(node)) {
            const int index = infoOf(handle).ptyIndex;
            for (std::size_t i = 0; i < targets.size(); ++i)
                plays[i] = plays[i] || (index >= 0 && index == targets[i].ptyIndex);
        }
    });
    ::close(fds);
    if (fdinfo >= 0)
        ::close(fdinfo);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!opened[i] || plays[i])
            (*seen)[i] = Seen{};
        else
            (*seen)[i].opening = Opening::Opens;
    }
}

// The processors this process may run on (fewer than the machine's under taskset or a
// container's limit).
unsigned coresForThisProcess() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return unsigned(std::max(1, CPU_COUNT(&allowed)));
    return std::max(1U, std::thread::hardware_concurrency());
}

QSet<int> handles(int ownHandle) {
    return ownHandle >= 0 ? QSet<int>{ownHandle} : QSet<int>{};
}

Look lookFor(int proc, const QList<dev_t>& rdevs, const QSet<int>& ownHandles) {
    Look look;
    look.proc = proc;
    for (const dev_t rdev : rdevs)
        look.targets.push_back(targetOf(rdev));
    look.ownHandles = &ownHandles;
    look.anyPty = std::any_of(look.targets.begin(), look.targets.end(),
                              [](const Target& target) { return target.ptyIndex >= 0; });
    return look;
}

// A thread for every this many processes (a process's handles take tens of microseconds to
// read, a thread's start a few), up to one for each processor this process may use: the thread
// that waits for the look sleeps meanwhile, and a window's, when it wakes to paint, takes its
// turn from a helper at once (the scheduler favours a thread that has slept). The threads take
// the processes a batch at a time, so that one that the machine's other work holds up leaves its
// share to the others.
constexpr qsizetype ProcessesPerThread = 64;
constexpr unsigned MostThreads = 8;
constexpr std::size_t ProcessesPerBatch = 32;

} // namespace

ProcessTable::Openers ProcessTable::openersOf(dev_t rdev, int ownHandle) {
    return openersOf(QList<dev_t>{rdev}, handles(ownHandle)).first();
}

QList<ProcessTable::Openers> ProcessTable::openersOf(const QList<dev_t>& rdevs,
                                                     const QSet<int>& ownHandles) {
    QList<Openers> found(rdevs.size());
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0 || rdevs.isEmpty()) {
        if (proc >= 0)
            ::close(proc);
        return found;
    }
    const Look look = lookFor(proc, rdevs, ownHandles);
    std::vector<long> pids;
    if (DIR* list = ::fdopendir(::dup(proc))) {
        forEachNumber(list, [&](long pid, const char*) { pids.push_back(pid); });
        ::closedir(list);
    }
    const unsigned cores = coresForThisProcess();
    const unsigned threads = unsigned(std::clamp<qsizetype>(
        qsizetype(pids.size()) / ProcessesPerThread, 1, std::min(cores, MostThreads)));
    std::vector<QList<Openers>> parts(threads, QList<Openers>(rdevs.size()));
    std::atomic<std::size_t> nextBatch{0};
    const auto work = [&](unsigned part) {
        std::vector<Seen> seen;
        Scratch scratch;
        for (;;) {
            const std::size_t first = nextBatch.fetch_add(ProcessesPerBatch);
            if (first >= pids.size())
                break;
            const std::size_t end = std::min(pids.size(), first + ProcessesPerBatch);
            for (std::size_t i = first; i < end; ++i) {
                const long pid = pids[i];
                scanProcess(look, pid, &scratch, &seen);
                for (std::size_t t = 0; t < look.targets.size(); ++t) {
                    Openers& openers = parts[part][qsizetype(t)];
                    if (seen[t].opening == Opening::Opens)
                        openers.processes.append(HostProcess{pid, {}});
                    else if (seen[t].opening == Opening::Unseen)
                        openers.unseen.insert(pid);
                    if (seen[t].flocks)
                        openers.flocking.insert(pid);
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned part = 1; part < threads; ++part)
        helpers.emplace_back(work, part);
    work(0);
    for (std::thread& helper : helpers)
        helper.join();
    ::close(proc);
    for (qsizetype t = 0; t < rdevs.size(); ++t) {
        for (QList<Openers>& part : parts) {
            for (HostProcess& process : part[t].processes) {
                process.name = commandName(process.pid);
                found[t].processes.append(process);
            }
            found[t].unseen.unite(part[t].unseen);
            found[t].flocking.unite(part[t].flocking);
        }
        std::sort(found[t].processes.begin(), found[t].processes.end(),
                  [](const HostProcess& a, const HostProcess& b) { return a.pid < b.pid; });
    }
    return found;
}

ProcessTable::Opening ProcessTable::opens(qint64 pid, dev_t rdev, int ownHandle) {
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return Opening::DoesNot;
    const QSet<int> own = handles(ownHandle);
    std::vector<Seen> seen;
    Scratch scratch;
    scanProcess(lookFor(proc, {rdev}, own), pid, &scratch, &seen);
    ::close(proc);
    return seen.front().opening;
}

QList<HostProcess> ProcessTable::keeping(const QList<HostProcess>& openers, dev_t rdev,
                                         int ownHandle) {
    // A look is a few system calls between an open and a close; this is ample for one even on
    // a loaded machine, and short beside a holder's time.
    constexpr int WaitsMs[] = {2, 5, 10, 20, 40, 80};
    QList<HostProcess> left = openers;
    for (const int waitMs : WaitsMs) {
        if (left.isEmpty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        left.removeIf([&](const HostProcess& process) {
            return opens(process.pid, rdev, ownHandle) != Opening::Opens;
        });
    }
    return left;
}

bool ProcessTable::alive(qint64 pid) {
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) {
        if (pid <= 0 || errno != EPERM)
            return false;
    }
    // "pid (name) S ...": the state follows the name's closing parenthesis.
    const QByteArray stat = readSmallFile(procPath(pid, "stat"));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return true; // no /proc: the signal test said it lives
    const char state = stat.at(close + 2);
    return state != 'Z' && state != 'X';
}

QString ProcessTable::commandName(qint64 pid) {
    return QString::fromLocal8Bit(readSmallFile(procPath(pid, "comm")).trimmed());
}

namespace {

// The numbers of the status lines that begin with `key` ("Uid:", "Groups:").
QList<uint> statusNumbers(qint64 pid, const QList<QByteArray>& keys) {
    QList<uint> numbers;
    const QByteArray status = readSmallFile(procPath(pid, "status"));
    for (const QByteArray& line : status.split('\n')) {
        for (const QByteArray& key : keys) {
            if (!line.startsWith(key))
                continue;
            for (const QByteArray& field : line.mid(key.size()).simplified().split(' ')) {
                bool ok = false;
                const uint id = field.toUInt(&ok);
                if (ok)
                    numbers.append(id);
            }
        }
    }
    return numbers;
}

} // namespace

QList<uid_t> ProcessTable::userIds(qint64 pid) {
    QList<uid_t> ids;
    for (const uint id : statusNumbers(pid, {"Uid:"}))
        ids.append(uid_t(id));
    return ids;
}

QList<gid_t> ProcessTable::groupIds(qint64 pid) {
    QList<gid_t> ids;
    for (const uint id : statusNumbers(pid, {"Gid:", "Groups:"}))
        ids.append(gid_t(id));
    return ids;
}

std::optional<qint64> ProcessTable::flockTaker(dev_t dev, ino_t ino) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; waiters are marked "->".
    const QByteArray table = readWhole(AT_FDCWD, "/proc/locks");
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) != "FLOCK")
            continue;
        const QList<QByteArray> file = fields.at(5).split(':');
        if (file.size() != 3)
            continue;
        bool ok[3] = {};
        const uint major = file.at(0).toUInt(&ok[0], 16);
        const uint minor = file.at(1).toUInt(&ok[1], 16);
        const qulonglong inode = file.at(2).toULongLong(&ok[2]);
        if (ok[0] && ok[1] && ok[2] && major == ::major(dev) && minor == ::minor(dev) &&
            inode == qulonglong(ino))
            return fields.at(4).toLongLong();
    }
    return std::nullopt;
}
