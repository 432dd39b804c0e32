#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allAllocations{0};
thread_local long threadAllocations = 0;
}  // namespace

// GCC sees malloc'd memory reach free through the replaced operators and warns; that pairing is the point.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    allAllocations.fetch_add(1, std::memory_order_relaxed);
    ++threadAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tessavane::testing {

long allocationCount() { return allAllocations.load(std::memory_order_relaxed); }

long threadAllocationCount() { return threadAllocations; }

}  // namespace tessavane::testing
