/*
 * Turns the host's memory figures into one byte limit for the log.
 */
#include "LogMemoryBudget.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace LogMemoryBudget {

std::size_t fromFigures(const HostMemory::Figures& figures) {
    // The largest value stands for "no figure seen" until the end. For example, 8 GiB of physical
    // memory and a group with 2 GiB left give 1 GiB.
    std::uint64_t budget = std::numeric_limits<std::uint64_t>::max();
    if (figures.physical > 0)
        budget = figures.physical / 2;
    for (const HostMemory::Limit& limit : {figures.group, figures.addressSpace, figures.data})
        if (limit.limit > 0)
            budget = std::min(budget, limit.room() / 2);
    if (budget == std::numeric_limits<std::uint64_t>::max())
        return 0;
    budget = std::max<std::uint64_t>(budget, MinimumBytes);
    return std::size_t(std::min<std::uint64_t>(budget, std::numeric_limits<std::size_t>::max()));
}

std::size_t forThisProcess() {
    return fromFigures(HostMemory::figures());
}

} // namespace LogMemoryBudget
