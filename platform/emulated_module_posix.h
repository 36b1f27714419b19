// POSIX only: Windows system libraries whose routines this layer provides itself. A handle of an
// emulated module is answered by FindProcedure from the module's table, not by the dynamic
// loader, so that the routines need not be exported by any library we ship, and CloseLibrary
// leaves it alone.
#pragma once

#include "platform/dynamic_library.h"

namespace qv::platform {

struct EmulatedRoutine {
    const char* name;
    void* address;
};

struct EmulatedModule {
    const EmulatedRoutine* routines;
    int count;
};

// The type-library routines ("oleaut32.dll" on Windows).
extern const EmulatedModule kTypeLibraryRoutines;

}  // namespace qv::platform
