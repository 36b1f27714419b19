#include "support/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace qv::test {
namespace {
thread_local long t_left = -1;  // -1: not armed
thread_local bool t_failed = false;
}  // namespace

void FailAllocationsAfter(long successes) {
    t_left = successes;
    t_failed = false;
}
void StopFailingAllocations() { t_left = -1; }
bool AnAllocationFailed() { return t_failed; }

}  // namespace qv::test

// Every form of operator new ends in these two; delete pairs with them through free().
void* operator new(std::size_t size) {
    using namespace qv::test;
    if (t_left == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    if (t_left > 0) --t_left;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
