// The arena of a large load's objects: every object keeps its bytes until it is freed, whichever
// thread frees it and whether or not the arena is still there.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "qvcommdb/object_arena.h"

namespace qv::test {
namespace {

TEST(ObjectArena, ObjectsOutliveTheArenaAndAreFreedFromAnyThread) {
    const size_t chunks = db::ObjectArena::ChunksInUse();
    struct Made {
        char* at;
        size_t size;
    };
    std::vector<Made> made;
    {
        db::ObjectArena arena;
        // Objects of every size up to the largest, over several chunks.
        size_t total = 0;
        for (size_t i = 0; total < 5 * 16 * db::ObjectArena::LargestObject(); ++i) {
            const size_t size = 1 + (i * 7919) % db::ObjectArena::LargestObject();
            char* at = static_cast<char*>(arena.Allocate(size));
            ASSERT_NE(at, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % 8, 0u);
            std::memset(at, static_cast<int>(i & 0x7F), size);
            made.push_back({at, size});
            total += size;
        }
        EXPECT_EQ(arena.Allocate(db::ObjectArena::LargestObject() + 1), nullptr) << "goes to the heap";
    }
    // Two threads free every other object, each checking first that it holds what was written:
    // the chunks, shared by both halves, go only with their last objects.
    auto free_half = [&](size_t first) {
        for (size_t i = first; i < made.size(); i += 2) {
            for (size_t b = 0; b < made[i].size; b += 61) ASSERT_EQ(made[i].at[b], static_cast<char>(i & 0x7F)) << i;
            db::ObjectArena::Free(made[i].at);
        }
    };
    std::thread other(free_half, 1);
    free_half(0);
    other.join();
    EXPECT_EQ(db::ObjectArena::ChunksInUse(), chunks) << "every chunk goes with its last object";
}

// Objects released while the arena still makes objects in their chunk (a client releases what an
// earlier load made while a new one runs), before and after the arena gives back what it did not
// use: the chunk stays while the arena or any object holds it, and goes with the last of them.
TEST(ObjectArena, AChunkGoesWithTheLastOfItsObjectsAndTheArena) {
    const size_t chunks = db::ObjectArena::ChunksInUse();
    {
        db::ObjectArena arena;
        std::vector<void*> earlier;
        for (int i = 0; i < 10000; ++i) earlier.push_back(arena.Allocate(24));
        arena.Trim();
        std::thread([&] {
            for (void* o : earlier) db::ObjectArena::Free(o);
        }).join();
        EXPECT_EQ(db::ObjectArena::ChunksInUse(), chunks + 1) << "the arena still holds its chunk";
        void* later = arena.Allocate(24);
        std::memset(later, 1, 24);
        arena.Trim();
        db::ObjectArena::Free(later);
        EXPECT_EQ(db::ObjectArena::ChunksInUse(), chunks + 1);
    }
    EXPECT_EQ(db::ObjectArena::ChunksInUse(), chunks);
}

}  // namespace
}  // namespace qv::test
