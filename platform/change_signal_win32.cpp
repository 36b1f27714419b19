#include <windows.h>

#include <climits>

#include "platform/change_signal.h"
#include "platform/named_objects.h"
#include "platform/owned_win32.h"

namespace qv::platform {

namespace {

// The block: the change count, then the number of waiters the next bump releases.
constexpr size_t kBlockSize = 16;

LPSECURITY_ATTRIBUTES AttributesOf(const SharedObjectSecurity* security) {
    return security ? static_cast<LPSECURITY_ATTRIBUTES>(security->attributes) : nullptr;
}

// An event count over a named semaphore: a waiter counts itself in before it sleeps and checks
// the count once more; a bump releases as many as counted themselves in. A waiter that gives up
// (a time-out, an interruption) counts itself out while the count is above zero; if a bump took
// it first, one release is left over, which wakes some waiter for nothing: it finds no change and
// sleeps again.
class SemaphoreSignal final : public ChangeSignal {
public:
    SemaphoreSignal(std::unique_ptr<SharedBlock> block, HANDLE semaphore, HANDLE interrupt)
        : block_(std::move(block)), semaphore_(semaphore), interrupt_(interrupt) {}

    uint32_t count() const override { return static_cast<uint32_t>(InterlockedCompareExchange(Count(), 0, 0)); }

    void Bump() override {
        InterlockedIncrement(Count());
        const LONG waiters = InterlockedExchange(Waiters(), 0);
        if (waiters > 0) ReleaseSemaphore(semaphore_.get(), waiters, nullptr);
    }

    uint32_t Wait(uint32_t seen, uint32_t timeout_ms) override {
        const ULONGLONG deadline = GetTickCount64() + timeout_ms;
        for (;;) {
            if (count() != seen) return count();
            InterlockedIncrement(Waiters());
            if (count() != seen) {
                CountOut();
                return count();
            }
            const ULONGLONG now = GetTickCount64();
            const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
            const HANDLE handles[] = {semaphore_.get(), interrupt_.get()};
            const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, left);
            if (woken == WAIT_OBJECT_0) continue;  // released: look at the count again
            CountOut();
            return count();
        }
    }

    void Interrupt() override { SetEvent(interrupt_.get()); }

private:
    LONG* Count() const { return static_cast<LONG*>(block_->data()); }
    LONG* Waiters() const { return static_cast<LONG*>(block_->data()) + 1; }
    void CountOut() {
        for (LONG n = InterlockedCompareExchange(Waiters(), 0, 0); n > 0;) {
            const LONG before = InterlockedCompareExchange(Waiters(), n - 1, n);
            if (before == n) return;
            n = before;
        }
    }

    std::unique_ptr<SharedBlock> block_;
    OwnedKernelHandle semaphore_;
    OwnedKernelHandle interrupt_;  // auto-reset: an interruption waits for the next wait
};

class Win32Event final : public WakeHandle {
public:
    explicit Win32Event(HANDLE h) : event_(h) {}
    uintptr_t native() const override { return reinterpret_cast<uintptr_t>(event_.get()); }
    void Signal() override { SetEvent(event_.get()); }

private:
    OwnedKernelHandle event_;
};

}  // namespace

std::unique_ptr<ChangeSignal> ChangeSignal::Open(const std::string& name, const SharedObjectSecurity* security,
                                                 uint32_t* error) {
    bool existed = false;
    auto block = SharedBlock::CreateOrOpen(name, kBlockSize, security, &existed, error);
    if (!block) return nullptr;
    OwnedKernelHandle semaphore(CreateSemaphoreA(AttributesOf(security), 0, LONG_MAX, (name + "_sem").c_str()));
    OwnedKernelHandle interrupt(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!semaphore || !interrupt) {
        if (error) *error = GetLastError();
        return nullptr;
    }
    return std::make_unique<SemaphoreSignal>(std::move(block), semaphore.release(), interrupt.release());
}

std::unique_ptr<WakeHandle> WakeHandle::Create(uint32_t* error) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) {
        if (error) *error = GetLastError();
        return nullptr;
    }
    return std::make_unique<Win32Event>(event);
}

}  // namespace qv::platform
