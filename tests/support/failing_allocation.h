// Out of memory on demand, for the tests of what a failure inside the libraries leaves behind.
// A test program that links failing_allocation.cpp replaces the global operator new: once armed
// on a thread, the allocations of that thread fail (std::bad_alloc) after a given number of them.
#pragma once

#include <cstddef>

namespace qv::test {

// The calling thread's allocations after the next `successes` ones throw, until disarmed.
void FailAllocationsAfter(long successes);
void StopFailingAllocations();
// Whether an armed allocation failed since the last arming.
bool AnAllocationFailed();

// Arms for the lifetime of the object.
class AllocationFailure {
public:
    explicit AllocationFailure(long successes) { FailAllocationsAfter(successes); }
    ~AllocationFailure() { StopFailingAllocations(); }
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
};

}  // namespace qv::test
