// Change notification between real processes: a module of this process watches a subtree while
// a helper process saves the store.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/com_object.h"
#include "platform/process.h"
#include "store_fixture.h"

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string Helper() { return platform::ProgramDirectory() + "store_helper" + platform::kProgramSuffix; }

// Records each change it is told; the test waits for them.
class RecordingSink final : public platform::ComObject<RecordingSink, IDBChangeSink, IID_IDBChangeSink> {
public:
    std::function<void()> on_change;  // runs on the database's thread
    HRESULT STDMETHODCALLTYPE Changed(BSTR path) override {
        if (on_change) on_change();
        std::lock_guard guard(lock_);
        told_.push_back(platform::BstrToAnsi(path));
        cv_.notify_all();
        return S_OK;
    }
    // The paths told so far, once there are `n` of them or `ms` have passed.
    std::vector<std::string> WaitFor(size_t n, int ms) {
        std::unique_lock guard(lock_);
        cv_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return told_.size() >= n; });
        return told_;
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<std::string> told_;
};

class NotifyTest : public StoreTest {
protected:
    // One write access of another process.
    void SetElsewhere(const std::string& node, const std::string& name, const std::string& value) {
        auto child = platform::ChildProcess::Start(Helper(), {"set", path_, node, name, value});
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->Wait(20000).value_or(-1), 0);
    }
    ComPtr<IDBNotify> Notify(db::DBManager* m) {
        ComPtr<IDBNotify> notify;
        EXPECT_EQ(m->QueryInterface(IID_IDBNotify, notify.out_void()), S_OK);
        return notify;
    }
};

TEST_F(NotifyTest, ASaveElsewhereThatChangesTheSubtreeIsToldAndOthersAreNot) {
    Prepare([](db::DBManager* m) { Node(m, "Watched")->SetString(S("v").get(), S("0").get()); });
    auto m = Manager(QVDB_Access_READ);
    auto notify = Notify(m.get());
    auto sink = ComPtr<RecordingSink>::Share(new RecordingSink);
    ULONG cookie = 0;
    ASSERT_EQ(notify->Watch(S("Watched").get(), sink.get(), &cookie), S_OK);
    // The manager's IUnknown is one, whichever interface it is asked through.
    ComPtr<IUnknown> a, b;
    m->QueryInterface(IID_IUnknown, a.out_void());
    notify->QueryInterface(IID_IUnknown, b.out_void());
    EXPECT_EQ(a.get(), b.get());

    SetElsewhere("Other", "x", "1");  // another subtree: nothing told
    SetElsewhere("Watched", "v", "0");  // the same content saved again: nothing changed
    EXPECT_TRUE(sink->WaitFor(1, 500).empty());
    const auto t0 = Clock::now();
    SetElsewhere("Watched/Below", "y", "2");
    EXPECT_EQ(sink->WaitFor(1, 10000), std::vector<std::string>{"Watched"});
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    SetElsewhere("Watched", "v", "3");
    EXPECT_EQ(sink->WaitFor(2, 10000).size(), 2u);

    EXPECT_EQ(notify->Unwatch(cookie), S_OK);
    EXPECT_EQ(notify->Unwatch(cookie), E_INVALIDARG);
    SetElsewhere("Watched", "v", "4");
    EXPECT_EQ(sink->WaitFor(3, 500).size(), 2u) << "told after Unwatch";
}

TEST_F(NotifyTest, TheCallbackRunsWithoutTheStoreMutex) {
    Prepare([](db::DBManager* m) { Node(m, "Watched")->SetString(S("v").get(), S("0").get()); });
    auto m = Manager(QVDB_Access_READ);
    auto notify = Notify(m.get());
    auto sink = ComPtr<RecordingSink>::Share(new RecordingSink);
    std::promise<HRESULT> opened;
    bool once = false;
    // Another thread of this process opens the store from inside the callback: were the mutex
    // held by the database's thread, the open would wait a second and be refused.
    sink->on_change = [&] {
        if (std::exchange(once, true)) return;
        std::thread([&] {
            auto other = Manager(QVDB_Access_READ);
            auto root = Node(other.get(), "QVCDB:QVCommDB");
            const HRESULT hr = root->Open(QVDB_Access_READ);
            if (hr == S_OK) root->Close();
            opened.set_value(hr);
        }).join();
    };
    ULONG cookie = 0;
    ASSERT_EQ(notify->Watch(S("Watched").get(), sink.get(), &cookie), S_OK);
    SetElsewhere("Watched", "v", "1");
    ASSERT_EQ(sink->WaitFor(1, 10000).size(), 1u);
    EXPECT_EQ(opened.get_future().get(), S_OK);
    notify->Unwatch(cookie);
}

TEST_F(NotifyTest, AWatcherKilledLeavesTheStoreToTheOthers) {
    Prepare([](db::DBManager* m) { Node(m, "Watched")->SetString(S("v").get(), S("0").get()); });
    auto watcher = platform::ChildProcess::Start(Helper(), {"watch-forever", path_, "Watched"});
    ASSERT_NE(watcher, nullptr);
    ASSERT_EQ(watcher->ReadLine(20000).value_or("(nothing)"), "watching");
    SetElsewhere("Watched", "v", "1");
    EXPECT_EQ(watcher->ReadLine(20000).value_or("(nothing)"), "changed Watched");
    watcher->Kill();
    watcher->Wait(20000);
    // The store and the watches of the others go on.
    auto m = Manager(QVDB_Access_READ);
    auto notify = Notify(m.get());
    auto sink = ComPtr<RecordingSink>::Share(new RecordingSink);
    ULONG cookie = 0;
    ASSERT_EQ(notify->Watch(S("Watched").get(), sink.get(), &cookie), S_OK);
    const auto t0 = Clock::now();
    SetElsewhere("Watched", "v", "2");
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5)) << "the save waited for the dead watcher";
    EXPECT_EQ(sink->WaitFor(1, 10000).size(), 1u);
    notify->Unwatch(cookie);
}

}  // namespace
}  // namespace qv::test
