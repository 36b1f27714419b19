// Loading shared libraries and looking up their routines.
//
// Failures carry the Win32 error codes that callers see on every backend: 126 when the library
// file cannot be loaded, 127 when a routine is missing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/owned.h"
#include "platform/system_error.h"

namespace qv::platform {

using ModuleHandle = void*;


// Loads the library named by `path` (narrow text, ANSI code page); an empty name fails with 126. On Windows the name is
// used as LoadLibraryA uses it. On POSIX a bare file name ending in ".dll" is looked up as
// "lib" + name + ".so" (then ".so.<the project's major version>") beside the calling library
// first, then as given.
ModuleHandle OpenLibrary(const std::string& path, uint32_t* error);
// Why the last OpenLibrary of this thread failed, in the loader's own words (an undefined
// symbol, a missing dependency, a file of another architecture ...); empty when it did not.
std::string LastLoadFailure();
// For the backends: what LastLoadFailure tells from now on.
void SetLoadFailure(const std::string& text);
void ClearLoadFailure();
void CloseLibrary(ModuleHandle module);
void* FindProcedure(ModuleHandle module, const char* name);

// The full path of the module that contains `address`, or empty when it cannot be told.
std::string ModulePathOf(const void* address);

// Owns a loaded library.
struct ModuleCloser {
    static constexpr ModuleHandle kNone = nullptr;
    static void Close(ModuleHandle module) { CloseLibrary(module); }
};
using ScopedModule = Owned<ModuleHandle, ModuleCloser>;

}  // namespace qv::platform
