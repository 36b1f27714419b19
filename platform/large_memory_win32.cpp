#include "platform/large_memory.h"

#include <windows.h>

namespace qv::platform {

// Large pages need a privilege that users do not hold; whole pages from the system all the same.
void* AllocateLarge(size_t size) {
    if (size == 0) return nullptr;
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// VirtualAlloc places every allocation at a multiple of the granularity.
size_t LargeAlignment() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

void FreeLarge(void* block, size_t) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace qv::platform
