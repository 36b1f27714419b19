// A network provider of our own for the Wine prefix of the tests, where no network neighbourhood
// exists: registered under the prefix's NetworkProvider order, it makes the system's WNet
// functions walk a small network. Its provider entry holds the workgroup TESTGROUP, which holds
// the computers \\ALPHA (a disk share "ders" and a printer "yazici") and \\BETA (nothing shared).
#include <windows.h>
extern "C" {
#include <npapi.h>
}

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

struct Entry {
    DWORD type, display_type, usage;
    const wchar_t* remote;
};

constexpr wchar_t kProvider[] = L"QV Test Network";

// The entries of a container, by its remote name (null or the provider's name: the top).
std::vector<Entry> ChildrenOf(const wchar_t* remote) {
    if (!remote || std::wcscmp(remote, kProvider) == 0)
        return {{RESOURCETYPE_ANY, RESOURCEDISPLAYTYPE_DOMAIN, RESOURCEUSAGE_CONTAINER, L"TESTGROUP"}};
    if (_wcsicmp(remote, L"TESTGROUP") == 0)
        return {{RESOURCETYPE_ANY, RESOURCEDISPLAYTYPE_SERVER, RESOURCEUSAGE_CONTAINER, L"\\\\ALPHA"},
                {RESOURCETYPE_ANY, RESOURCEDISPLAYTYPE_SERVER, RESOURCEUSAGE_CONTAINER, L"\\\\BETA"}};
    if (_wcsicmp(remote, L"\\\\ALPHA") == 0)
        return {{RESOURCETYPE_DISK, RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE, L"\\\\ALPHA\\ders"},
                {RESOURCETYPE_PRINT, RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE, L"\\\\ALPHA\\yazici"}};
    return {};
}

struct Enumeration {
    std::vector<Entry> entries;
    size_t next = 0;
};

}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI NPGetCaps(DWORD index) {
    switch (index) {
        case WNNC_SPEC_VERSION: return WNNC_SPEC_VERSION51;
        case WNNC_NET_TYPE: return 0x00FA0000;
        case WNNC_DRIVER_VERSION: return 1;
        case WNNC_ENUMERATION: return WNNC_ENUM_GLOBAL;
        default: return 0;
    }
}

extern "C" __declspec(dllexport) DWORD WINAPI NPOpenEnum(DWORD scope, DWORD, DWORD, LPNETRESOURCEW container,
                                                         LPHANDLE handle) {
    if (scope != RESOURCE_GLOBALNET) return WN_NOT_SUPPORTED;
    auto* e = new Enumeration;
    e->entries = ChildrenOf(container ? container->lpRemoteName : nullptr);
    *handle = e;
    return WN_SUCCESS;
}

// As many entries as fit: the structures from the start of the buffer, their texts from its end.
extern "C" __declspec(dllexport) DWORD WINAPI NPEnumResource(HANDLE handle, LPDWORD count, LPVOID buffer,
                                                             LPDWORD size) {
    auto* e = static_cast<Enumeration*>(handle);
    if (e->next >= e->entries.size()) return WN_NO_MORE_ENTRIES;
    auto* out = static_cast<NETRESOURCEW*>(buffer);
    char* text_end = static_cast<char*>(buffer) + *size;
    DWORD n = 0;
    while (e->next < e->entries.size() && n < *count) {
        const Entry& entry = e->entries[e->next];
        const size_t remote_bytes = (std::wcslen(entry.remote) + 1) * sizeof(wchar_t);
        const size_t provider_bytes = sizeof kProvider;
        char* structs_end = reinterpret_cast<char*>(out + n + 1);
        if (structs_end + remote_bytes + provider_bytes > text_end) break;
        text_end -= remote_bytes;
        std::memcpy(text_end, entry.remote, remote_bytes);
        auto* remote = reinterpret_cast<wchar_t*>(text_end);
        text_end -= provider_bytes;
        std::memcpy(text_end, kProvider, provider_bytes);
        NETRESOURCEW& r = out[n++];
        r = NETRESOURCEW{};
        r.dwScope = RESOURCE_GLOBALNET;
        r.dwType = entry.type;
        r.dwDisplayType = entry.display_type;
        r.dwUsage = entry.usage;
        r.lpRemoteName = remote;
        r.lpProvider = reinterpret_cast<wchar_t*>(text_end);
        ++e->next;
    }
    if (n == 0) {
        *size = static_cast<DWORD>(sizeof(NETRESOURCEW) + 512);
        return WN_MORE_DATA;
    }
    *count = n;
    return WN_SUCCESS;
}

extern "C" __declspec(dllexport) DWORD WINAPI NPCloseEnum(HANDLE handle) {
    delete static_cast<Enumeration*>(handle);
    return WN_SUCCESS;
}
