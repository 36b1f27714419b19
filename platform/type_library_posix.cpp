/*
 * Keeps type library registrations in the emulated classes root. RegisterTypeLibrary writes the
 * TypeLib keys that RegisterTypeLib writes on Windows, and UnRegisterTypeLib deletes them. The
 * removal routine can only be reached through the emulated module that
 * OpenTypeLibraryRemovalModule returns, so callers look it up by name. A library's identity is the
 * one the module describes, taken over unchanged.
 */
#include <cstdio>

#include "platform/emulated_module_posix.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/type_library.h"

namespace qv::platform {

namespace {
std::string VersionKey(REFGUID libid, uint16_t major, uint16_t minor) {
    char version[16];
    // Versions are written in hexadecimal, so version 1.10 gives the key suffix "1.a".
    std::snprintf(version, sizeof version, "%x.%x", major, minor);
    return "TypeLib\\" + GuidToString(libid) + "\\" + version;
}
}  // namespace

HRESULT RegisterTypeLibrary(const std::string& module_path, const std::string& help_dir, const TypeLibraryInfo& info) {
    uint32_t error = 0;
    auto root = ClassesRoot::Open(&error);
    if (!root) return HRESULT_FROM_WIN32(error);
    const std::string key = VersionKey(info.libid, info.major, info.minor);
    char lcid[16];
    std::snprintf(lcid, sizeof lcid, "%x", info.lcid);
    // The && chain stops at the first failed write, and Commit runs only once every value is set.
    // Any failure, Commit's included, reports E_ACCESSDENIED.
    const bool ok = root->SetString(key, "", info.help) && root->SetString(key + "\\FLAGS", "", "0") &&
                    root->SetString(key + "\\HELPDIR", "", help_dir) &&
                    root->SetString(key + "\\" + lcid + "\\win32", "", module_path) && root->Commit(&error);
    return ok ? S_OK : E_ACCESSDENIED;
}

bool ReadTypeLibraryIdentity(const std::string&, const TypeLibraryInfo& described, TypeLibraryInfo* identity) {
    *identity = described;
    return true;
}

namespace {

// The removal routine with oleaut32's signature.
HRESULT STDAPICALLTYPE UnRegisterTypeLib(REFGUID libid, uint16_t major, uint16_t minor, uint32_t lcid, int) {
    uint32_t error = 0;
    auto root = ClassesRoot::Open(&error);
    if (!root) return HRESULT_FROM_WIN32(error);
    const std::string key = VersionKey(libid, major, minor);
    if (!root->KeyExists(key)) return static_cast<HRESULT>(0x8002801Du);  // TYPE_E_LIBNOTREGISTERED
    (void)lcid;
    root->DeleteTree(key);
    // The library's key goes too when no other version is left in it.
    const std::string library_key = "TypeLib\\" + GuidToString(libid);
    // Removing version 1.0 of a library with no other version leaves the libid key without
    // subkeys, so that key is deleted as well.
    if (root->HasNoSubkeys(library_key)) root->DeleteTree(library_key);
    return root->Commit(&error) ? S_OK : HRESULT_FROM_WIN32(error);
}

const EmulatedRoutine kRoutines[] = {
    {"UnRegisterTypeLib", reinterpret_cast<void*>(static_cast<UnRegisterTypeLibRoutine>(&UnRegisterTypeLib))},
};

}  // namespace

const EmulatedModule kTypeLibraryRoutines = {kRoutines, 1};

ModuleHandle OpenTypeLibraryRemovalModule() {
    return const_cast<EmulatedModule*>(&kTypeLibraryRoutines);
}

}  // namespace qv::platform
