// The shared store on its own, in bytes: what an access begins with, what its end writes, and
// that the mutex is free after every way an access ends. No tree takes part.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "qvcomm/qvcommdb.h"
#include "qvcommdb/shared_store.h"
#include "support/test_env.h"

namespace qv::test {
namespace {

using db::SharedStore;
using Kind = SharedStore::Content::Kind;

constexpr ULONG kRead = QVDB_Access_READ;
constexpr ULONG kWrite = QVDB_Access_READ | QVDB_Access_WRITE;

class SharedStoreTest : public ::testing::Test {
protected:
    SharedStoreTest() {
        std::random_device rd;
        path_ = dir_.file("Bytes" + std::to_string(rd()) + std::to_string(rd()) + ".xml");
        WriteFile(path_, "<?xml version=\"1.0\" ?>\n<QVCDB:QVCommDB a=\"1\"/>\n");
        store_.SetStorePath(path_);
    }

    // The bytes an access of `store` begins with (empty for kKnown), its kind in *kind.
    static std::string Begin(SharedStore& store, ULONG access, uint64_t generation, Kind* kind,
                             bool* written_here = nullptr) {
        SharedStore::Content content;
        EXPECT_EQ(store.BeginAccess(access, generation, &content), S_OK);
        *kind = content.kind;
        if (written_here) *written_here = content.written_here;
        return content.kind == Kind::kNew ? std::string(content.data, content.size) : std::string();
    }

    // A whole read access: what it began with.
    struct Seen {
        Kind kind = Kind::kUnreadable;
        std::string bytes;
        bool written_here = false;
    };
    Seen ReadAccess(uint64_t generation) {
        Seen seen;
        seen.bytes = Begin(store_, kRead, generation, &seen.kind, &seen.written_here);
        EXPECT_EQ(store_.FinishLoad(S_OK, kRead, generation), S_OK);
        EXPECT_EQ(store_.EndAccess(kRead, std::nullopt, generation), S_OK);
        return seen;
    }

    // Whether a store of its own, on another thread, gets the mutex at once.
    void ExpectTheMutexIsFree() {
        const HRESULT hr = std::async(std::launch::async, [this] {
                               SharedStore other;
                               other.SetStorePath(path_);
                               SharedStore::Content content;
                               HRESULT begun = other.BeginAccess(kRead, 0, &content);
                               if (begun == S_OK) begun = other.FinishLoad(S_OK, kRead, 0);
                               if (begun == S_OK) other.EndAccess(kRead, std::nullopt, 0);
                               return begun;
                           }).get();
        EXPECT_EQ(hr, S_OK) << "the mutex is still held";
    }

    TempDir dir_;
    std::string path_;
    SharedStore store_;
};

TEST_F(SharedStoreTest, AnAccessBeginsWithTheFilesBytesUntilTheyAreKnown) {
    const std::string original = ReadFile(path_);
    Seen seen = ReadAccess(7);
    EXPECT_EQ(seen.kind, Kind::kNew);
    EXPECT_EQ(seen.bytes, original);
    ExpectTheMutexIsFree();

    // The same bytes and the same tree: nothing to take in.
    seen = ReadAccess(7);
    EXPECT_EQ(seen.kind, Kind::kKnown);
    EXPECT_FALSE(seen.written_here);

    // A tree that changed meanwhile takes the file in again.
    seen = ReadAccess(8);
    EXPECT_EQ(seen.kind, Kind::kNew);
    EXPECT_EQ(seen.bytes, original);

    // So does a file another program wrote.
    const std::string edited = "<?xml version=\"1.0\" ?>\n<QVCDB:QVCommDB a=\"2\"/>\n";
    WriteFile(path_, edited);
    seen = ReadAccess(8);
    EXPECT_EQ(seen.kind, Kind::kNew);
    EXPECT_EQ(seen.bytes, edited);
    ExpectTheMutexIsFree();
}

TEST_F(SharedStoreTest, AWriteAccessEndsWithTheTextThatReplacesTheFile) {
    Kind kind;
    Begin(store_, kWrite, 1, &kind);
    ASSERT_EQ(store_.FinishLoad(S_OK, kWrite, 1), S_OK);
    const std::string text = "<?xml version=\"1.0\" ?>\n<QVCDB:QVCommDB b=\"saved\"/>\n";
    ASSERT_EQ(store_.EndAccess(kWrite, std::string_view(text), 2), S_OK);
    EXPECT_EQ(ReadFile(path_), text);
    ExpectTheMutexIsFree();

    // What this store wrote, with the tree as it was then, is known at the next access.
    bool written_here = false;
    EXPECT_EQ(Begin(store_, kWrite, 2, &kind, &written_here), "");
    EXPECT_EQ(kind, Kind::kKnown);
    EXPECT_TRUE(written_here);
    ASSERT_EQ(store_.FinishLoad(S_OK, kWrite, 2), S_OK);

    // A tree that could not be composed writes nothing, and says so.
    EXPECT_EQ(store_.EndAccess(kWrite, std::nullopt, 2), QVDB_E_SAVEFAILED);
    EXPECT_EQ(ReadFile(path_), text);
    ExpectTheMutexIsFree();
}

// A large text made in pieces of every size (the digest taken as they are written, in parts) is
// written whole, and known at the next access as what this store wrote; any other bytes of the
// same size are new.
TEST_F(SharedStoreTest, ALargeTextInPiecesIsWrittenWholeAndKnownAtTheNextAccess) {
    std::string text = "<?xml version=\"1.0\" ?>\n<QVCDB:QVCommDB>\n";
    for (int i = 0; text.size() < 700 * 1024; ++i) text += "  <n" + std::to_string(i) + " v=\"" + std::string(i % 97, 'x') + "\"/>\n";
    text += "</QVCDB:QVCommDB>\n";
    std::vector<std::string_view> pieces;
    for (size_t at = 0, n = 1; at < text.size(); at += n, n = n * 7 % 300001 + 1)
        pieces.push_back(std::string_view(text).substr(at, n));
    Kind kind;
    Begin(store_, kWrite, 1, &kind);
    ASSERT_EQ(store_.FinishLoad(S_OK, kWrite, 1), S_OK);
    const platform::StoreFile::ContentMaker make = [&](const platform::StoreFile::PieceWriter& write) {
        for (const std::string_view piece : pieces)
            if (!write(piece)) return false;
        return true;
    };
    ASSERT_EQ(store_.EndAccess(kWrite, &make, nullptr, 2), S_OK);
    EXPECT_EQ(ReadFile(path_), text);
    Seen seen = ReadAccess(2);
    EXPECT_EQ(seen.kind, Kind::kKnown);
    EXPECT_TRUE(seen.written_here);

    // Other bytes of the same size are new: one bit changed, or the same 32-byte blocks in
    // another order (a digest that only added the blocks up would take them for the same).
    std::string flipped = text, swapped = text;
    flipped[flipped.size() / 2] ^= 1;
    const size_t a = 32 * 1000;
    size_t b = 32 * 9000;
    while (text.compare(b, 32, text, a, 32) == 0) b += 32;
    std::swap_ranges(swapped.begin() + a, swapped.begin() + a + 32, swapped.begin() + b);
    for (const std::string& other : {flipped, swapped}) {
        WriteFile(path_, other);
        seen = ReadAccess(2);
        EXPECT_EQ(seen.kind, Kind::kNew);
        EXPECT_EQ(seen.bytes, other);
    }
    ExpectTheMutexIsFree();
}

// A file the tree could not take in ends a read access at once; a write access goes on, and its
// save keeps the file beside before writing over it.
TEST_F(SharedStoreTest, AFileThatDidNotLoadIsKeptBesideBeforeASaveOverIt) {
    const std::string damaged = "<?xml version=\"1.0\" ?>\n<QVCDB:QVCommDB a=\"1\">\n";
    WriteFile(path_, damaged);
    Kind kind;
    Begin(store_, kRead, 1, &kind);
    EXPECT_EQ(store_.FinishLoad(QVDB_E_LOADFAILED, kRead, 1), QVDB_E_LOADFAILED);
    ExpectTheMutexIsFree();

    Begin(store_, kWrite, 1, &kind);
    EXPECT_EQ(store_.FinishLoad(QVDB_E_LOADFAILED, kWrite, 1), QVDB_E_LOADFAILED);
    const std::string text = "<?xml version=\"1.0\" ?>\n<QVCDB:QVCommDB/>\n";
    ASSERT_EQ(store_.EndAccess(kWrite, std::string_view(text), 1), S_OK);
    EXPECT_EQ(ReadFile(path_), text);
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        if (entry.path().filename().string().find(".damaged-") == std::string::npos) continue;
        ++kept;
        EXPECT_EQ(ReadFile(entry.path()), damaged);
    }
    EXPECT_EQ(kept, 1);
    ExpectTheMutexIsFree();
}

TEST_F(SharedStoreTest, AnAbandonedAccessGivesTheMutexBackAndForgetsTheFile) {
    Kind kind;
    Begin(store_, kWrite, 3, &kind);
    ASSERT_EQ(store_.FinishLoad(S_OK, kWrite, 3), S_OK);
    store_.AbandonAccess();
    ExpectTheMutexIsFree();
    // Nothing is taken as known after an access that did not end as it should.
    EXPECT_NE(Begin(store_, kRead, 3, &kind), "");
    EXPECT_EQ(kind, Kind::kNew);
    store_.AbandonAccess();
}

}  // namespace
}  // namespace qv::test
