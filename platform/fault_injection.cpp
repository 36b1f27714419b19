/*
 * Process-wide countdowns, one per operation kind, that make a chosen upcoming file operation
 * fail.
 */
#include "platform/fault_injection.h"

#include <atomic>

namespace qv::platform::faults {

namespace {
constexpr int kKinds = static_cast<int>(Operation::kCount);
std::atomic<int> g_left[kKinds];  // 0: disarmed; n: the nth next operation fails
}  // namespace

void FailNth(Operation operation, int nth) {
    const int k = static_cast<int>(operation);
    g_left[k] = nth > 0 ? nth : 0;
}

bool ShouldFail(Operation operation) {
    const int k = static_cast<int>(operation);
    int left = g_left[k].load(std::memory_order_relaxed);
    while (left > 0) {
        if (g_left[k].compare_exchange_weak(left, left - 1)) {
            // Only the call that takes the count from 1 to 0 fails: after FailNth(kWrite, 2) the
            // first write passes and the second fails.
            return left == 1;
        }
    }
    return false;
}

bool StillArmed(Operation operation) { return g_left[static_cast<int>(operation)] > 0; }

}  // namespace qv::platform::faults
