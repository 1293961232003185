// The test program's own operator new and delete, over malloc and free.
#include "FailingAllocations.h"

#include <cstdlib>
#include <new>

namespace servicetest {

std::atomic<bool> largeAllocationsFail = false;

}  // namespace servicetest

void* operator new(std::size_t size) {
    if (servicetest::largeAllocationsFail && size >= (3u << 20) && size < (12u << 20)) throw std::bad_alloc();
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
