// Memory for the many small objects that a load of a large store makes (its nodes and values):
// taken from the system in chunks of platform::LargeAlignment() bytes, with no heap header per
// object, the objects side by side in the order a save walks them, and on huge pages where the
// system has them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qv::db {

class ObjectArena {
public:
    ObjectArena() = default;
    ObjectArena(const ObjectArena&) = delete;
    ObjectArena& operator=(const ObjectArena&) = delete;
    // The objects may outlive the arena (clients hold them): each chunk goes back to the system
    // with the last of its objects.
    ~ObjectArena();

    // `size` bytes aligned to 8, or null when an object of that size should come from the heap
    // (it would take a large part of a chunk). std::bad_alloc when the system has no memory.
    void* Allocate(size_t size);
    // Gives back the memory of an object that Allocate handed out, from any thread.
    static void Free(void* object);

    // For the objects that may come from either: `size` bytes from `arena` when one is given and
    // the object fits there, else from the heap; *in_arena tells which, for Release.
    static void* AllocateIn(ObjectArena* arena, size_t size, bool* in_arena);
    static void Release(void* object, bool in_arena);

    // Gives the memory of the current chunk that no object took yet back to the system, when
    // no more objects are made for a while (the chunk takes it again as they are).
    void Trim();

    // Chunks of every arena of the process that the system has not been given back yet.
    static size_t ChunksInUse();

    // Objects up to this size come from the arena.
    static size_t LargestObject();

private:
    // At the start of every chunk: how many of its objects live, plus one while it is the
    // arena's current chunk.
    struct Chunk {
        std::atomic<uint32_t> live;
    };
    static void Drop(Chunk* chunk);
    Chunk* current_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

}  // namespace qv::db
