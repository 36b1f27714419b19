/*
 * Hands out 8-byte-aligned slices of chunks by bumping a pointer through the current chunk. Each
 * chunk is aligned to its own size and starts with a live count: one per object handed out, plus
 * one while it is current. Free finds the chunk by masking the object's address. Drop releases the
 * chunk when that count reaches zero, so objects may outlive the arena and be freed from any
 * thread.
 */
#include "qvcommdb/object_arena.h"

#include <new>

#include "platform/large_memory.h"

namespace qv::db {

namespace {
std::atomic<size_t> g_chunks{0};
constexpr size_t kAlign = 8;
// The count's size rounded up to 8, so the first object stays aligned; a 4-byte atomic gives 8.
constexpr size_t kHeader = (sizeof(std::atomic<uint32_t>) + kAlign - 1) & ~(kAlign - 1);
// The chunk size, which every chunk is aligned to, so that an object finds its chunk.
size_t ChunkSize() {
    static const size_t size = platform::LargeAlignment();
    return size;
}
}  // namespace

ObjectArena::~ObjectArena() {
    if (current_) Drop(current_);
}

// Capping objects at a sixteenth of a chunk bounds the tail left unused when a new chunk is
// started.
size_t ObjectArena::LargestObject() { return ChunkSize() / 16; }

size_t ObjectArena::ChunksInUse() { return g_chunks.load(std::memory_order_relaxed); }

void* ObjectArena::Allocate(size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > LargestObject()) return nullptr;
    if (static_cast<size_t>(end_ - next_) < size) {
        const size_t chunk_size = ChunkSize();
        void* block = platform::AllocateLarge(chunk_size);
        if (!block) throw std::bad_alloc();
        g_chunks.fetch_add(1, std::memory_order_relaxed);
        Chunk* chunk = ::new (block) Chunk{};
        chunk->live.store(1, std::memory_order_relaxed);  // the arena's hold
        // The full chunk loses only the arena's hold and lives on until its last object is freed.
        if (current_) Drop(current_);
        current_ = chunk;
        next_ = static_cast<char*>(block) + kHeader;
        end_ = static_cast<char*>(block) + chunk_size;
    }
    current_->live.fetch_add(1, std::memory_order_relaxed);
    void* object = next_;
    next_ += size;
    return object;
}

void ObjectArena::Trim() {
    if (current_) platform::DiscardLarge(next_, static_cast<size_t>(end_ - next_));
}

void* ObjectArena::AllocateIn(ObjectArena* arena, size_t size, bool* in_arena) {
    void* object = arena ? arena->Allocate(size) : nullptr;
    *in_arena = object != nullptr;
    return object ? object : ::operator new(size);
}

void ObjectArena::Release(void* object, bool in_arena) {
    if (in_arena)
        Free(object);
    else
        ::operator delete(object);
}

void ObjectArena::Free(void* object) {
    // With 2 MiB chunks, the mask clears the low 21 bits, giving the chunk start.
    const uintptr_t mask = ~(static_cast<uintptr_t>(ChunkSize()) - 1);
    Drop(reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(object) & mask));
}

void ObjectArena::Drop(Chunk* chunk) {
    // The last one out frees the chunk: what the others wrote to their objects happened before.
    if (chunk->live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    chunk->~Chunk();
    platform::FreeLarge(chunk, ChunkSize());
    g_chunks.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace qv::db
