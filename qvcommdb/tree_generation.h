// A process-wide count of changes to the content of any tree: names, texts, nodes and values
// made or removed, nodes deleted. A manager that finds the count where it left it, and the store
// file holding the bytes it last loaded or saved, knows that loading the file again would change
// nothing and skips it.
#pragma once

#include <atomic>
#include <cstdint>

namespace qv::db {

inline std::atomic<uint64_t> g_tree_generation{0};
// Where this thread sums its changes while a DeferredCounts (module.h) lives on it; null else.
inline thread_local uint64_t* t_pending_tree_changes = nullptr;

inline void TreeChanged() {
    if (uint64_t* pending = t_pending_tree_changes)
        ++*pending;
    else
        g_tree_generation.fetch_add(1, std::memory_order_relaxed);
}
inline uint64_t TreeGeneration() { return g_tree_generation.load(std::memory_order_relaxed); }

// A 64-bit digest of a store file's bytes, to recognise the same content again: of the bytes
// at once, or of pieces one after the other (the same digest as of the pieces joined).
class ContentDigester {
public:
    ContentDigester();
    void Add(const char* data, size_t size);
    uint64_t Finish() const;

private:
    void Blocks(const char* p, size_t count);
    uint64_t lane_[2];
    uint64_t blocks_ = 0;
    char carry_[32];  // the start of a block that the next piece completes
    size_t carried_ = 0;
    uint64_t size_ = 0;
};
uint64_t ContentDigest(const char* data, size_t size);

}  // namespace qv::db
