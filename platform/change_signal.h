// A machine-wide signal that something changed, for the processes of a named object: a 32-bit
// change count in a small named shared block, bumped by whoever changed it, and the waiters of
// every process woken by the system's own primitive (a futex on the block on Linux, a named
// semaphore on Windows), not by polling. A waiter that ends, or is killed, leaves nothing behind
// but, at the most, one spurious wake-up of another waiter.
//
// A handle that a module's own event loop waits on: WakeHandle (an eventfd on Linux, an
// auto-reset event on Windows).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/object_security.h"

namespace qv::platform {

class ChangeSignal {
public:
    // Creates the signal's block (count 0) or opens the existing one. Null on failure, with the
    // system's error code.
    static std::unique_ptr<ChangeSignal> Open(const std::string& name, const SharedObjectSecurity* security,
                                              uint32_t* error);
    virtual ~ChangeSignal() = default;

    virtual uint32_t count() const = 0;
    // Adds one to the count and wakes every waiter of the machine.
    virtual void Bump() = 0;
    // Returns the count once it differs from `seen`, or when Interrupt was called (also before
    // the wait began: an interruption is not lost), or when `timeout_ms` has passed.
    virtual uint32_t Wait(uint32_t seen, uint32_t timeout_ms) = 0;
    // Ends the next or current wait of this object at once. On Linux it is a bump: the waiters of
    // other processes wake too, and find, when they look, that nothing they watch changed.
    virtual void Interrupt() = 0;
};

class WakeHandle {
public:
    static std::unique_ptr<WakeHandle> Create(uint32_t* error);
    virtual ~WakeHandle() = default;
    // The system's handle: the eventfd's descriptor, or the event's HANDLE.
    virtual uintptr_t native() const = 0;
    // Makes the handle ready; the waiter makes it unready again by reading it (Linux) or by its
    // wait (Windows, auto-reset).
    virtual void Signal() = 0;
};

}  // namespace qv::platform
