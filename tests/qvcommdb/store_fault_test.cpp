// What a failure inside a load or a save leaves behind: nothing held, nothing lost. One fault
// driver runs each test's call under each kind of fault it names, failing the Nth operation of
// that kind for N = 1, 2, ... until the call gets through: out of memory from a replaced operator
// new (support/failing_allocation.cpp), a failed write, flush or move from the file operations'
// own seam (platform/fault_injection.h).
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

void FillWith(db::DBManager* m, int items, size_t text_size) {
    for (int i = 0; i < items; ++i) {
        ComPtr<IDBNode> n;
        m->CreateNode(S("group" + std::to_string(i % 4) + "/item" + std::to_string(i)).get(), n.out());
        n->SetString(S("name").get(), S("value <" + std::to_string(i) + ">").get());
        if (text_size > 0) n->SetString(S("text").get(), S(std::string(text_size, 't')).get());
    }
}
void Fill(db::DBManager* m) { FillWith(m, 20, 0); }
// A store of more than a megabyte, which a save writes while it composes (on a thread of its own).
void FillLarge(db::DBManager* m) { FillWith(m, 2000, 700); }

enum class Fault { kAllocation, kWrite, kFlush, kRename };

const char* NameOf(Fault kind) {
    switch (kind) {
        case Fault::kAllocation: return "allocation";
        case Fault::kWrite: return "write";
        case Fault::kFlush: return "flush";
        case Fault::kRename: return "move";
    }
    return "?";
}

// One attempt of the driver: the call made through Call() meets the Nth operation of its kind
// failing; fired() tells whether it came that far.
class FaultRun {
public:
    FaultRun(Fault kind, int nth) : kind_(kind), nth_(nth) {}
    Fault kind() const { return kind_; }
    int nth() const { return nth_; }
    bool fired() const { return fired_; }

    HRESULT Call(const std::function<HRESULT()>& call) {
        using platform::faults::FailNth;
        using platform::faults::Operation;
        HRESULT hr;
        switch (kind_) {
            case Fault::kAllocation: {
                AllocationFailure failure(nth_ - 1);
                hr = call();
                fired_ = AnAllocationFailed();
                return hr;
            }
            case Fault::kWrite: return Seam(Operation::kWrite, call);
            case Fault::kFlush: return Seam(Operation::kFlush, call);
            case Fault::kRename: return Seam(Operation::kRename, call);
        }
        return E_UNEXPECTED;
    }

private:
    HRESULT Seam(platform::faults::Operation op, const std::function<HRESULT()>& call) {
        platform::faults::FailNth(op, nth_);
        const HRESULT hr = call();
        fired_ = !platform::faults::StillArmed(op);
        platform::faults::FailNth(op, 0);
        return hr;
    }

    Fault kind_;
    int nth_;
    bool fired_ = false;
};

// Runs `attempt` for each kind of fault, with N = 1, 2, ... until an attempt whose fault did not
// fire; a kind that never lets the call through within `limit` attempts is a failure.
void ForEachFault(std::initializer_list<Fault> kinds, const std::function<void(FaultRun&)>& attempt,
                  int limit = 5000) {
    for (Fault kind : kinds) {
        bool got_through = false;
        for (int n = 1; n <= limit && !got_through; ++n) {
            SCOPED_TRACE(std::string("the failed ") + NameOf(kind) + ": " + std::to_string(n));
            FaultRun run(kind, n);
            attempt(run);
            if (::testing::Test::HasFailure()) return;
            got_through = !run.fired();
        }
        EXPECT_TRUE(got_through) << NameOf(kind) << ": the call never got through";
    }
}

TEST_F(StoreFaultTest, AFailureInsideALoadEndsTheOpenAndGivesTheMutexBack) {
    Prepare(Fill);
    const std::string saved = FileText();
    ForEachFault({Fault::kAllocation}, [&](FaultRun& run) {
        auto m = Manager(QVDB_Access_READ);
        auto root = Node(m.get(), "QVCDB:QVCommDB");
        const HRESULT hr = run.Call([&] { return root->Open(QVDB_Access_READ); });
        if (!run.fired()) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(root->Close(), S_OK);
            return;
        }
        ASSERT_TRUE(FAILED(hr)) << "the fault came, yet the open reported success";
        EXPECT_EQ(m->open_nesting(), 0);
        ExpectTheStoreIsFree(path_);
        // The same manager loads whole afterwards.
        ASSERT_EQ(root->Open(QVDB_Access_READ), S_OK);
        EXPECT_EQ(Text(Node(m.get(), "group1/item5").get(), "name"), "value <5>");
        ASSERT_EQ(root->Close(), S_OK);
    });
    EXPECT_EQ(FileText(), saved);
}

// What a save reports is what the file holds: the old content whole after a failure, the new
// one after a success (a failure after the file was replaced is none); the mutex is free after
// either. A failed write, flush or move is the save's own failure, QVDB_E_SAVEFAILED.
TEST_F(StoreFaultTest, AFailureInsideASaveKeepsTheFileAndGivesTheMutexBack) {
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "a large store" : "a small store");
        Prepare(large ? FillLarge : Fill);
        const std::string saved = FileText();
        if (large) {
            ASSERT_GT(saved.size(), size_t{1} << 20);
        }
        ForEachFault({Fault::kAllocation, Fault::kWrite, Fault::kFlush, Fault::kRename}, [&](FaultRun& run) {
            auto m = Manager(QVDB_Access_WRITE);
            auto root = Node(m.get(), "QVCDB:QVCommDB");
            ASSERT_EQ(root->Open(QVDB_Access_WRITE), S_OK);
            root->SetString(S("changed").get(), S("yes & more").get());
            const HRESULT hr = run.Call([&] { return root->Close(); });
            EXPECT_EQ(m->open_nesting(), 0);
            ExpectTheStoreIsFree(path_);
            if (!run.fired()) {
                ASSERT_EQ(hr, S_OK);
            } else if (run.kind() != Fault::kAllocation) {
                EXPECT_EQ(hr, QVDB_E_SAVEFAILED);
            }
            if (SUCCEEDED(hr)) {
                EXPECT_NE(FileText().find("changed=\"yes &amp; more\""), std::string::npos);
                WriteFile(path_, saved);  // the old content again, for the next attempt
                ASSERT_EQ(FileText(), saved);
            } else {
                EXPECT_EQ(FileText(), saved) << "a failed save changed the file";
            }
        });
    }
}

// Out of memory is E_OUTOFMEMORY from every method, wherever in the method the allocation
// failed (not E_FAIL from some and E_OUTOFMEMORY from others).
TEST_F(StoreFaultTest, OutOfMemoryInAnyMethodIsOutOfMemory) {
    Prepare(Fill);
    // The arguments are made before any allocation is failed: only the library's fail.
    const auto path = S("fresh/deeper/node"), name = S("name"), fresh = S("fresh"), text = S("text");
    struct Method {
        const char* what;
        std::function<HRESULT(db::DBManager*, IDBNode*)> call;
    };
    const Method methods[] = {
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
    for (const Method& method : methods) {
        SCOPED_TRACE(method.what);
        ForEachFault({Fault::kAllocation}, [&](FaultRun& run) {
            auto m = Manager(QVDB_Access_WRITE);
            auto node = Node(m.get(), "group1/item5");
            ASSERT_EQ(node->SetString(name.get(), text.get()), S_OK);
            const HRESULT hr = run.Call([&] { return method.call(m.get(), node.get()); });
            if (!run.fired()) {
                EXPECT_EQ(hr, S_OK);
            } else if (FAILED(hr)) {
                ASSERT_EQ(hr, E_OUTOFMEMORY);
            }
        });
    }
}

}  // namespace
}  // namespace qv::test
