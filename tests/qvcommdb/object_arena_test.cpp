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
}

}  // namespace
}  // namespace qv::test
