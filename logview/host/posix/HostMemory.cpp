#include "HostMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace {

QByteArray readSmall(const QByteArray& path) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(1 << 20);
}

// A figure of /proc/self/status ("VmSize:  123456 kB"), in bytes; 0 when absent.
std::uint64_t statusBytes(const QByteArray& status, const char* key) {
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toULongLong() *
                   1024;
    return 0;
}

HostMemory::Limit resourceLimit(int resource, std::uint64_t used) {
    rlimit r{};
    if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return {};
    return {std::max<std::uint64_t>(r.rlim_cur, 1), used};
}

// A limit file's value; 0 for none ("max", or the huge number that means none in the first
// version of control groups).
std::uint64_t limitValue(const QByteArray& text) {
    bool ok = false;
    const std::uint64_t value = text.trimmed().toULongLong(&ok);
    return ok && value < (std::uint64_t(1) << 62) ? std::max<std::uint64_t>(value, 1) : 0;
}

// Mount points in /proc/self/mountinfo are written with octal escapes for blanks.
QByteArray unescaped(const QByteArray& field) {
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += char(field.mid(i + 1, 3).toInt(nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

struct GroupMount {
    QByteArray root;  // the group the mount shows at its top
    QByteArray point; // where it is mounted
};

// The mount of the unified hierarchy (version 2) or of the first version's memory controller.
bool findMount(bool unified, GroupMount* mount) {
    for (const QByteArray& line : readSmall("/proc/self/mountinfo").split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (dash < 6 || dash + 3 >= fields.size())
            continue;
        const QByteArray& type = fields[dash + 1];
        const bool match = unified
                               ? type == "cgroup2"
                               : type == "cgroup" && fields[dash + 3].split(',').contains("memory");
        if (match) {
            *mount = {unescaped(fields[3]), unescaped(fields[4])};
            return true;
        }
    }
    return false;
}

// The tightest room over the group that holds this process and its parents up to the mount's top.
HostMemory::Limit tightestGroup(bool unified, const QByteArray& groupPath) {
    GroupMount mount;
    if (groupPath.isEmpty() || !findMount(unified, &mount))
        return {};
    QByteArray relative = groupPath;
    if (mount.root != "/") {
        if (!relative.startsWith(mount.root))
            return {};
        relative = relative.mid(mount.root.size());
    }
    HostMemory::Limit tightest;
    QByteArray dir = mount.point + relative;
    while (dir.endsWith('/') && dir.size() > 1)
        dir.chop(1);
    for (;;) {
        HostMemory::Limit here;
        if (unified) {
            const std::uint64_t max = limitValue(readSmall(dir + "/memory.max"));
            const std::uint64_t high = limitValue(readSmall(dir + "/memory.high"));
            here.limit = max == 0 ? high : high == 0 ? max : std::min(max, high);
            here.used = readSmall(dir + "/memory.current").trimmed().toULongLong();
        } else {
            here.limit = limitValue(readSmall(dir + "/memory.limit_in_bytes"));
            here.used = readSmall(dir + "/memory.usage_in_bytes").trimmed().toULongLong();
        }
        if (here.limit > 0 && (tightest.limit == 0 || here.room() < tightest.room()))
            tightest = here;
        if (dir.size() <= mount.point.size())
            break;
        dir.truncate(std::max(dir.lastIndexOf('/'), qsizetype(mount.point.size())));
    }
    return tightest;
}

} // namespace

namespace HostMemory {

Figures figures() {
    Figures f;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        f.physical = std::uint64_t(pages) * std::uint64_t(pageSize);

    const QByteArray status = readSmall("/proc/self/status");
    f.addressSpace = resourceLimit(RLIMIT_AS, statusBytes(status, "VmSize:"));
    f.data = resourceLimit(RLIMIT_DATA, statusBytes(status, "VmData:"));

    // "0::/path" names the group in the unified hierarchy, "N:memory:/path" (among other
    // controllers) the first version's memory group; either may limit the process.
    for (const QByteArray& line : readSmall("/proc/self/cgroup").split('\n')) {
        const qsizetype first = line.indexOf(':');
        const qsizetype second = line.indexOf(':', first + 1);
        if (first < 0 || second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const bool unified = line.left(first) == "0" && controllers.isEmpty();
        if (!unified && !controllers.split(',').contains("memory"))
            continue;
        const Limit group = tightestGroup(unified, line.mid(second + 1));
        if (group.limit > 0 && (f.group.limit == 0 || group.room() < f.group.room()))
            f.group = group;
    }
    return f;
}

} // namespace HostMemory

void HostMemory::makeResident(std::uint8_t* bytes, std::size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const std::uintptr_t page = 4096;
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(bytes) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(bytes) + size) & ~(page - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)bytes;
    (void)size;
#endif
}
