#include "platform/large_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace qv::platform {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
size_t Rounded(size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }
}  // namespace

void* AllocateLarge(size_t size) {
    if (size == 0 || size > SIZE_MAX - 2 * kHugePage) return nullptr;
    const size_t rounded = Rounded(size);
    // Mapped one huge page longer, then cut to a huge page's alignment, so that every huge page
    // of the buffer can be one.
    void* mapped = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const uintptr_t end = start + rounded + kHugePage;
    if (end > aligned + rounded) ::munmap(reinterpret_cast<void*>(aligned + rounded), end - (aligned + rounded));
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(block, rounded, MADV_HUGEPAGE);  // advice only: without it the pages are small
#endif
    return block;
}

size_t LargeAlignment() { return kHugePage; }

void DiscardLarge(void* from, size_t size) {
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(from) + size) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void FreeLarge(void* block, size_t size) {
    if (block) ::munmap(block, Rounded(size));
}

}  // namespace qv::platform
