#include <dlfcn.h>

#include <cstring>

#include "platform/ascii.h"
#include "platform/dynamic_library.h"
#include "platform/emulated_module_posix.h"

namespace qv::platform {

namespace {
bool EndsWithDll(const std::string& s) {
    if (s.size() < 4) return false;
    return AsciiLower(s.substr(s.size() - 4)) == ".dll";
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
}  // namespace


ModuleHandle OpenLibrary(const std::string& path, uint32_t* error) {
    ClearLoadFailure();
    // No name is no library (dlopen would hand out the program itself).
    if (path.empty()) {
        if (error) *error = kErrorModNotFound;
        SetLoadFailure("no library name");
        return nullptr;
    }
    if (EndsWithDll(path)) {
        // A Windows library name: "Name.dll" is "libName.so", beside the caller when no
        // directory is given.
        const auto slash = path.find_last_of('/');
        std::string dir = slash == std::string::npos ? DirectoryOf(ModulePathOf(
                                                           reinterpret_cast<const void*>(&OpenLibrary)))
                                                     : path.substr(0, slash + 1);
        std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
        stem.resize(stem.size() - 4);
        // The development link first (a build tree), then the library of this major version
        // (where only the run-time package is installed).
        const std::string candidate = dir + "lib" + stem + ".so";
        if (void* h = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
        if (void* h = dlopen((candidate + "." QV_LIBRARY_MAJOR).c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
    if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    if (const char* why = dlerror()) SetLoadFailure(why);
    if (error) *error = kErrorModNotFound;
    return nullptr;
}

namespace {
const EmulatedModule* Emulated(ModuleHandle module) {
    return module == &kTypeLibraryRoutines ? &kTypeLibraryRoutines : nullptr;
}
}  // namespace

void CloseLibrary(ModuleHandle module) {
    if (module && !Emulated(module)) dlclose(module);
}

void* FindProcedure(ModuleHandle module, const char* name) {
    if (!module || !name) return nullptr;
    if (const EmulatedModule* emulated = Emulated(module)) {
        for (int i = 0; i < emulated->count; ++i)
            if (std::strcmp(emulated->routines[i].name, name) == 0) return emulated->routines[i].address;
        return nullptr;
    }
    return dlsym(module, name);
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

}  // namespace qv::platform
