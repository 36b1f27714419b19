#include "platform/large_memory.h"

#include <windows.h>

#include <cstdint>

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

void DiscardLarge(void* from, size_t size) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const uintptr_t page = info.dwPageSize;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(from) + size) & ~(page - 1);
    // The pages stay committed; the system may drop their contents instead of paging them out.
    if (end > begin) VirtualAlloc(reinterpret_cast<void*>(begin), end - begin, MEM_RESET, PAGE_READWRITE);
}

void FreeLarge(void* block, size_t) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace qv::platform
