// What a failure inside a load or a save leaves behind: nothing held. Out of memory comes from
// a replaced operator new (support/failing_allocation.cpp) that fails the Nth allocation; every
// N from the first allocation on is tried until the access gets through.
#include <functional>
#include <future>
#include <thread>

#include "store_fixture.h"
#include "platform/fault_injection.h"
#include "support/failing_allocation.h"

namespace qv::test {
namespace {

using StoreFaultTest = StoreTest;

// Whether a manager on another thread gets the store at once: the mutex is free.
void ExpectTheStoreIsFree(const std::string& path) {
    auto result = std::async(std::launch::async, [&path] {
        auto m = ComPtr<db::DBManager>::Share(db::DBManager::Create());
        m->Init(S(path).get());
        m->SetAccessType(QVDB_Access_READ | QVDB_Access_WRITE, nullptr);
        ComPtr<IDBNode> root;
        m->CreateNode(S("QVCDB:QVCommDB").get(), root.out());
        const HRESULT open = root->Open(QVDB_Access_READ);
        const HRESULT close = root->Close();
        return std::make_pair(open, close);
    }).get();
    EXPECT_EQ(result.first, S_OK) << "the mutex is still held";
    EXPECT_EQ(result.second, S_OK);
}

void Fill(db::DBManager* m) {
    for (int i = 0; i < 20; ++i) {
        ComPtr<IDBNode> n;
        m->CreateNode(S("group" + std::to_string(i % 4) + "/item" + std::to_string(i)).get(), n.out());
        n->SetString(S("name").get(), S("value <" + std::to_string(i) + ">").get());
    }
}

TEST_F(StoreFaultTest, OutOfMemoryInsideALoadEndsTheOpenAndGivesTheMutexBack) {
    Prepare(Fill);
    const std::string saved = FileText();
    bool got_through = false;
    for (long n = 0; n < 5000 && !got_through; ++n) {
        SCOPED_TRACE("the allocation that failed: " + std::to_string(n));
        auto m = Manager(QVDB_Access_READ);
        auto root = Node(m.get(), "QVCDB:QVCommDB");
        HRESULT hr;
        bool failed;
        {
            AllocationFailure failure(n);
            hr = root->Open(QVDB_Access_READ);
            failed = AnAllocationFailed();
        }
        if (!failed) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(root->Close(), S_OK);
            got_through = true;
            break;
        }
        ASSERT_TRUE(FAILED(hr)) << "allocation " << n << " failed, yet the open reported success";
        EXPECT_EQ(m->open_nesting(), 0) << n;
        ExpectTheStoreIsFree(path_);
        // The same manager loads whole afterwards.
        ASSERT_EQ(root->Open(QVDB_Access_READ), S_OK) << n;
        EXPECT_EQ(Text(Node(m.get(), "group1/item5").get(), "name"), "value <5>") << n;
        ASSERT_EQ(root->Close(), S_OK);
        if (HasFailure()) break;
    }
    EXPECT_TRUE(got_through);
    EXPECT_EQ(FileText(), saved);
}

TEST_F(StoreFaultTest, OutOfMemoryInsideASaveKeepsTheFileAndGivesTheMutexBack) {
    Prepare(Fill);
    const std::string saved = FileText();
    bool got_through = false;
    for (long n = 0; n < 5000 && !got_through; ++n) {
        SCOPED_TRACE("the allocation that failed: " + std::to_string(n));
        auto m = Manager(QVDB_Access_WRITE);
        auto root = Node(m.get(), "QVCDB:QVCommDB");
        ASSERT_EQ(root->Open(QVDB_Access_WRITE), S_OK);
        root->SetString(S("changed").get(), S("yes & more").get());
        HRESULT hr;
        bool failed;
        {
            AllocationFailure failure(n);
            hr = root->Close();
            failed = AnAllocationFailed();
        }
        EXPECT_EQ(m->open_nesting(), 0) << n;
        ExpectTheStoreIsFree(path_);
        // What the save reports is what the file holds: the old content whole after a failure,
        // the new one after a success (a failure after the file was replaced is none).
        if (SUCCEEDED(hr)) {
            EXPECT_NE(FileText().find("changed=\"yes &amp; more\""), std::string::npos) << n;
            WriteFile(path_, saved);  // the old content again, for the next allocation
            ASSERT_EQ(FileText(), saved);
        } else {
            EXPECT_EQ(FileText(), saved) << "a failed save changed the file (" << n << ")";
        }
        if (!failed) {
            ASSERT_EQ(hr, S_OK);
            got_through = true;
            break;
        }
        if (HasFailure()) break;
    }
    EXPECT_TRUE(got_through);
}

// Out of memory is E_OUTOFMEMORY from every method, wherever in the method the allocation
// failed (not E_FAIL from some and E_OUTOFMEMORY from others).
TEST_F(StoreFaultTest, OutOfMemoryInAnyMethodIsOutOfMemory) {
    Prepare(Fill);
    // The arguments are made before any allocation is failed: only the library's fail.
    const auto path = S("fresh/deeper/node"), name = S("name"), fresh = S("fresh"), text = S("text");
    struct Call {
        const char* what;
        std::function<HRESULT(db::DBManager*, IDBNode*)> call;
    };
    const Call calls[] = {
        {"CreateNode", [&](db::DBManager* m, IDBNode*) {
             ComPtr<IDBNode> n;
             return m->CreateNode(path.get(), n.out());
         }},
        {"SetString", [&](db::DBManager*, IDBNode* n) { return n->SetString(fresh.get(), text.get()); }},
        {"GetString", [&](db::DBManager*, IDBNode* n) {
             platform::Bstr value;
             return n->GetString(name.get(), value.out());
         }},
        {"EnumChildren", [](db::DBManager*, IDBNode* n) {
             ComPtr<IDBEnumNode> e;
             return n->EnumChildren(e.out());
         }},
        {"Open", [](db::DBManager*, IDBNode* n) {
             const HRESULT hr = n->Open(QVDB_Access_READ);
             if (hr == S_OK) n->Close();
             return hr;
         }},
    };
    for (const Call& c : calls) {
        bool got_through = false;
        for (long n = 0; n < 2000 && !got_through; ++n) {
            SCOPED_TRACE(std::string(c.what) + ", the allocation that failed: " + std::to_string(n));
            auto m = Manager(QVDB_Access_WRITE);
            auto node = Node(m.get(), "group1/item5");
            ASSERT_EQ(node->SetString(name.get(), text.get()), S_OK);
            HRESULT hr;
            bool failed;
            {
                AllocationFailure failure(n);
                hr = c.call(m.get(), node.get());
                failed = AnAllocationFailed();
            }
            if (!failed) {
                EXPECT_EQ(hr, S_OK);
                got_through = true;
            } else if (FAILED(hr)) {
                ASSERT_EQ(hr, E_OUTOFMEMORY);
            }
        }
        EXPECT_TRUE(got_through) << c.what;
    }
}

// A save whose write, flush or move fails reports it and leaves the file as it was.
TEST_F(StoreFaultTest, AFailedWriteFlushOrMoveOfASaveLeavesTheFileWhole) {
    using platform::faults::Operation;
    Prepare(Fill);
    const std::string saved = FileText();
    for (Operation op : {Operation::kWrite, Operation::kFlush, Operation::kRename}) {
        auto m = Manager(QVDB_Access_WRITE);
        auto root = Node(m.get(), "QVCDB:QVCommDB");
        ASSERT_EQ(root->Open(QVDB_Access_WRITE), S_OK);
        root->SetString(S("changed").get(), S("yes").get());
        platform::faults::FailNth(op, 1);
        EXPECT_EQ(root->Close(), QVDB_E_SAVEFAILED) << static_cast<int>(op);
        platform::faults::FailNth(op, 0);
        EXPECT_EQ(FileText(), saved) << static_cast<int>(op);
        ExpectTheStoreIsFree(path_);
        // The next save gets through.
        ASSERT_EQ(root->Open(QVDB_Access_WRITE), S_OK);
        ASSERT_EQ(root->Close(), S_OK);
        EXPECT_NE(FileText().find("changed=\"yes\""), std::string::npos);
        WriteFile(path_, saved);
    }
}

}  // namespace
}  // namespace qv::test
