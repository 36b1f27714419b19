#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/change_signal.h"
#include "platform/named_objects.h"
#include "platform/owned_posix.h"

namespace qv::platform {

namespace {

constexpr size_t kBlockSize = 16;

// Futex operations on a word of shared memory: not private, so that the waiters of every process
// that maps the block are woken.
long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

class FutexSignal final : public ChangeSignal {
public:
    explicit FutexSignal(std::unique_ptr<SharedBlock> block) : block_(std::move(block)) {}

    uint32_t count() const override { return Count().load(std::memory_order_acquire); }

    void Bump() override {
        Count().fetch_add(1, std::memory_order_acq_rel);
        Futex(Word(), FUTEX_WAKE, INT_MAX, nullptr);
    }

    uint32_t Wait(uint32_t seen, uint32_t timeout_ms) override {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout_ms / 1000;
        deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        for (;;) {
            const uint32_t now = count();
            if (now != seen) return now;
            timespec current{};
            clock_gettime(CLOCK_MONOTONIC, &current);
            timespec left{deadline.tv_sec - current.tv_sec, deadline.tv_nsec - current.tv_nsec};
            if (left.tv_nsec < 0) {
                left.tv_sec -= 1;
                left.tv_nsec += 1000000000L;
            }
            if (left.tv_sec < 0) return now;
            // Sleeps only while the word still holds `seen`: a bump in between returns at once.
            if (Futex(Word(), FUTEX_WAIT, seen, &left) != 0 && errno == ETIMEDOUT) return count();
        }
    }

    // The word itself changes, so that no interruption is lost between a look and a sleep.
    void Interrupt() override { Bump(); }

private:
    uint32_t* Word() const { return static_cast<uint32_t*>(block_->data()); }
    std::atomic_ref<uint32_t> Count() const { return std::atomic_ref<uint32_t>(*Word()); }

    std::unique_ptr<SharedBlock> block_;
};

class EventFd final : public WakeHandle {
public:
    explicit EventFd(int fd) : fd_(fd) {}
    uintptr_t native() const override { return static_cast<uintptr_t>(fd_.get()); }
    void Signal() override {
        const uint64_t one = 1;
        // A counter that is already full stays ready: nothing is lost.
        [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);
    }

private:
    Descriptor fd_;
};

}  // namespace

std::unique_ptr<ChangeSignal> ChangeSignal::Open(const std::string& name, const SharedObjectSecurity* security,
                                                 uint32_t* error) {
    bool existed = false;
    auto block = SharedBlock::CreateOrOpen(name, kBlockSize, security, &existed, error);
    if (!block) return nullptr;
    return std::make_unique<FutexSignal>(std::move(block));
}

std::unique_ptr<WakeHandle> WakeHandle::Create(uint32_t* error) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        if (error) *error = Win32ErrorFromErrno(errno);
        return nullptr;
    }
    return std::make_unique<EventFd>(fd);
}

}  // namespace qv::platform
