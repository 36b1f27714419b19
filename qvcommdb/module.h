// Module-wide state of the database library: the count that decides whether it may be
// unloaded.
#pragma once

#include <cstdint>

#include "qvcomm/com_types.h"

namespace qv::db {

// One for every live object of the four database classes, every outstanding LockServer(TRUE)
// and every client reference to the class object.
void ModuleAddRef();
void ModuleRelease();
LONG ModuleObjectCount();

// While it lives on a thread, the objects made and released there and the changes to trees
// (TreeChanged) are summed, and counted at once when it ends: a load makes a great many of both,
// and two threads that count each one in the same words would hand those words to and fro.
// Nothing may see the objects made meanwhile before it ends. The object count meanwhile misses
// only objects that no other thread can reach; what a release subtracts waits with them, so the
// count never drops below the objects that live (an unload would not be allowed too early).
class DeferredCounts {
public:
    DeferredCounts();
    DeferredCounts(const DeferredCounts&) = delete;
    DeferredCounts& operator=(const DeferredCounts&) = delete;
    ~DeferredCounts();

private:
    LONG objects_ = 0;
    uint64_t tree_changes_ = 0;
    LONG* outer_objects_;
    uint64_t* outer_tree_changes_;
};

// Counts one live object for as long as it exists.
struct ModuleObjectToken {
    ModuleObjectToken() { ModuleAddRef(); }
    ModuleObjectToken(const ModuleObjectToken&) = delete;
    ModuleObjectToken& operator=(const ModuleObjectToken&) = delete;
    ~ModuleObjectToken() { ModuleRelease(); }
};

}  // namespace qv::db
