// Module-wide state of the database library: the count that decides whether it may be
// unloaded.
#pragma once

#include "qvcomm/com_types.h"

namespace qv::db {

// One for every live object of the four database classes, every outstanding LockServer(TRUE)
// and every client reference to the class object.
void ModuleAddRef();
void ModuleRelease();
LONG ModuleObjectCount();

// Counts one live object for as long as it exists.
struct ModuleObjectToken {
    ModuleObjectToken() { ModuleAddRef(); }
    ModuleObjectToken(const ModuleObjectToken&) = delete;
    ModuleObjectToken& operator=(const ModuleObjectToken&) = delete;
    ~ModuleObjectToken() { ModuleRelease(); }
};

}  // namespace qv::db
