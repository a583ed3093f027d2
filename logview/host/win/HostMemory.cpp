#include "HostMemory.h"

#include <windows.h>

#include <psapi.h>

namespace HostMemory {

Figures figures() {
    Figures f;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        f.physical = status.ullTotalPhys;
        f.addressSpace = {status.ullTotalVirtual, status.ullTotalVirtual - status.ullAvailVirtual};
    }
    // A job over the process may cap its memory, or the job's as a whole; what this process
    // has committed counts against either (the job's other processes are not seen here).
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                  nullptr) &&
        GetProcessMemoryInfo(GetCurrentProcess(),
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters)) {
        const DWORD flags = job.BasicLimitInformation.LimitFlags;
        std::uint64_t limit = 0;
        if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY)
            limit = job.ProcessMemoryLimit;
        if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) && (limit == 0 || job.JobMemoryLimit < limit))
            limit = job.JobMemoryLimit;
        if (limit > 0)
            f.group = {limit, counters.PrivateUsage};
    }
    return f;
}

} // namespace HostMemory

// Windows brings the pages in on first write.
void HostMemory::makeResident(std::uint8_t* bytes, std::size_t size) {
    (void)bytes;
    (void)size;
}
