/*
 * Walks the network neighbourhood through WNet enumeration handles. Open starts a walk, either at
 * the root or under a container from an earlier batch, and returns the handle's index in handles_.
 * NextBatch converts one WNetEnumResourceW buffer into NetResource values. Close closes the handle
 * and nulls its slot. The destructor closes any handles still open.
 */
#include "netcheck/win32_network.h"

#include <windows.h>
#include <winnetwk.h>

#include "platform/wide_text.h"

namespace qv::net {

namespace {

constexpr DWORD kBufferSize = 16384;

// A null pointer becomes nullopt, so a missing name stays missing and Open can later pass it back
// as null.
std::optional<std::string> Text(const wchar_t* s) {
    if (!s) return std::nullopt;
    return platform::Utf8(s);
}

}  // namespace

WNetNetwork::WNetNetwork() = default;

WNetNetwork::~WNetNetwork() {
    for (void* h : handles_)
        if (h) WNetCloseEnum(h);
}

int WNetNetwork::Open(const NetResource* container) {
    HANDLE handle = nullptr;
    DWORD rc;
    if (container) {
        // The container as the provider listed it.
        std::wstring local = container->local_name ? platform::Wide(*container->local_name) : L"";
        std::wstring remote = container->remote_name ? platform::Wide(*container->remote_name) : L"";
        std::wstring provider = container->provider ? platform::Wide(*container->provider) : L"";
        NETRESOURCEW nr{};
        nr.dwScope = RESOURCE_GLOBALNET;
        nr.dwType = static_cast<DWORD>(container->type);
        nr.dwDisplayType = static_cast<DWORD>(container->display_type);
        nr.dwUsage = container->usage;
        nr.lpLocalName = container->local_name ? local.data() : nullptr;
        nr.lpRemoteName = container->remote_name ? remote.data() : nullptr;
        nr.lpProvider = container->provider ? provider.data() : nullptr;
        rc = WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, &nr, &handle);
    } else {
        rc = WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, nullptr, &handle);
    }
    if (rc != NO_ERROR) return -1;
    handles_.push_back(handle);
    // Slots are only ever appended, so an enumeration number stays fixed. A closed number stays
    // invalid because its slot is null.
    return static_cast<int>(handles_.size() - 1);
}

int WNetNetwork::NextBatch(int enumeration, std::vector<NetResource>* batch) {
    if (enumeration < 0 || static_cast<size_t>(enumeration) >= handles_.size() || !handles_[enumeration])
        return ERROR_INVALID_HANDLE;
    // A whole buffer of entries at a time: as many as fit (count -1) in 16384 bytes.
    alignas(8) unsigned char buffer[kBufferSize];
    DWORD count = 0xFFFFFFFF;
    DWORD size = kBufferSize;
    const DWORD rc = WNetEnumResourceW(handles_[enumeration], &count, buffer, &size);
    // On an error the batch is left untouched. On NO_ERROR, count holds the number of entries
    // written.
    if (rc != NO_ERROR) return static_cast<int>(rc);  // 259 at the end
    const auto* entries = reinterpret_cast<const NETRESOURCEW*>(buffer);
    for (DWORD i = 0; i < count; ++i) {
        NetResource r;
        r.type = static_cast<int>(entries[i].dwType);
        r.display_type = static_cast<int>(entries[i].dwDisplayType);
        r.usage = entries[i].dwUsage;
        // The name pointers point into buffer, so each name is copied into UTF-8 text before
        // buffer goes out of scope.
        r.local_name = Text(entries[i].lpLocalName);
        r.remote_name = Text(entries[i].lpRemoteName);
        r.provider = Text(entries[i].lpProvider);
        batch->push_back(std::move(r));
    }
    return 0;
}

bool WNetNetwork::Close(int enumeration) {
    if (enumeration < 0 || static_cast<size_t>(enumeration) >= handles_.size() || !handles_[enumeration]) return false;
    const DWORD rc = WNetCloseEnum(handles_[enumeration]);
    // The slot is nulled even when the close fails, so the destructor never closes this handle a
    // second time.
    handles_[enumeration] = nullptr;
    return rc == NO_ERROR;
}

}  // namespace qv::net
