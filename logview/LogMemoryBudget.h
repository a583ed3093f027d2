#pragma once

#include "HostMemory.h"

#include <cstddef>

// How much the log may hold, kept by the program itself: with the kernel's usual overcommit an
// allocation beyond what the machine has does not fail, the kernel ends the process instead and
// the whole log is lost. The budget is half of the physical memory, and half of the room that
// each limit over the process (memory control group, address space, data segments) has left
// when the log starts, whichever is least.
namespace LogMemoryBudget {

// Never less, so that the log holds a few lines even on a host with almost no room.
constexpr std::size_t MinimumBytes = std::size_t(4) << 20;

// 0 when the host says nothing: the log then takes what the host gives.
std::size_t fromFigures(const HostMemory::Figures& figures);
// From this host, now.
std::size_t forThisProcess();

} // namespace LogMemoryBudget
