#pragma once

#include <cstddef>
#include <cstdint>

// What the host says about memory, for the log's budget: the machine's physical memory, and each
// limit that counts this process together with what already counts against it. Read from the
// host each time it is called (host/posix, host/win).
namespace HostMemory {

// A limit and its use; limit 0: no such limit.
struct Limit {
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    std::uint64_t room() const { return used < limit ? limit - used : 0; }
};

struct Figures {
    std::uint64_t physical = 0; // 0: not known
    // The tightest memory control group over this process (its own or a parent's; on Windows
    // the job's memory limit), the address space (RLIMIT_AS) and the data segments
    // (RLIMIT_DATA).
    Limit group;
    Limit addressSpace;
    Limit data;
};

Figures figures();

// Makes the pages of a block taken ahead resident in one go, so the receive path does not stop
// at a page fault every 4 KB it writes. Where the host cannot, the pages come on first write.
void makeResident(std::uint8_t* bytes, std::size_t size);

} // namespace HostMemory
