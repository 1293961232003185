// Allocations that fail on demand, as they do on a machine out of memory:
// while `largeAllocationsFail` is set, every allocation through operator new
// of 3 MiB up to 12 MiB throws std::bad_alloc, on whatever thread it is made.
#pragma once

#include <atomic>

namespace servicetest {

extern std::atomic<bool> largeAllocationsFail;

}  // namespace servicetest
