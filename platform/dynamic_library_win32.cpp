/*
 * Windows backend of the library loader. OpenLibrary wraps LoadLibraryA and records the system's
 * own message for LastLoadFailure. CloseLibrary, FindProcedure and ModulePathOf hand their handles
 * straight to the Win32 module functions.
 */
#include "platform/dynamic_library.h"
#include "qvcomm/com_types.h"

namespace qv::platform {


ModuleHandle OpenLibrary(const std::string& path, uint32_t* error) {
    // Cleared first, so that a load that succeeds leaves LastLoadFailure empty.
    ClearLoadFailure();
    // No name is no library, the same on every backend.
    if (path.empty()) {
        if (error) *error = kErrorModNotFound;
        SetLoadFailure("no library name");
        return nullptr;
    }
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) {
        const DWORD code = GetLastError();
        if (error) *error = code;
        char text[400] = {};
        // IGNORE_INSERTS keeps placeholders in the message as literal text, and language 0 lets
        // the system choose. The zero-filled buffer still gives an empty text if FormatMessageA
        // fails.
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                       nullptr);
        std::string why = text;
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) why.pop_back();
        SetLoadFailure(why + " (error " + std::to_string(code) + ")");
    }
    return reinterpret_cast<ModuleHandle>(h);
}

void CloseLibrary(ModuleHandle module) {
    if (module) FreeLibrary(reinterpret_cast<HMODULE>(module));
}

void* FindProcedure(ModuleHandle module, const char* name) {
    if (!module || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

std::string ModulePathOf(const void* address) {
    HMODULE h = nullptr;
    // UNCHANGED_REFCOUNT only looks the module up, so h owes no FreeLibrary.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &h))
        return {};
    char buf[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(h, buf, MAX_PATH);
    return std::string(buf, n);
}

}  // namespace qv::platform
