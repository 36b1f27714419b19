// Memory for a large buffer (a store text of megabytes), taken from the system in whole pages
// rather than from the heap: where the system has huge pages for it, the buffer gets them, so
// that filling it costs a few page faults instead of one every 4 KiB.
#pragma once

#include <cstddef>

namespace qv::platform {

// At least `size` bytes, aligned to 64 bytes at least; null when the system has no memory.
void* AllocateLarge(size_t size);
// Gives back what AllocateLarge handed out for that size.
void FreeLarge(void* block, size_t size);
// Gives the memory of the whole pages within [from, from + size) of a block back to the system
// while the block stays: what is read there later holds any bytes, until it is written.
void DiscardLarge(void* from, size_t size);
// What every block AllocateLarge hands out is aligned to: a huge page (2 MiB) where the system
// has them, the allocation granularity (64 KiB) on Windows. A power of two.
size_t LargeAlignment();

}  // namespace qv::platform
