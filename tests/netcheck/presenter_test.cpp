// The netcheck presenter over a scripted view: a long step runs on a thread of its own while the
// test's "window thread" serves the calls marshalled to it, as the real windows do.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "netcheck/presenter.h"
#include "scripted_backends.h"

namespace qv::test {
namespace {

using namespace net;

// A view whose long steps run on a worker thread while the thread that built it serves, in order,
// every call marshalled to it; it records each view call so the tests can check both the order of
// the calls and the thread they came on.
class ScriptedView final : public NetcheckView {
public:
    // Captured at construction; the fixture builds the view on the test's thread, so that thread
    // plays the window thread.
    std::thread::id window = std::this_thread::get_id();
    std::vector<std::string> events;  // every view call, in order
    bool off_thread_call = false;     // a view call that did not come on the window thread
    std::function<void()> during_long;  // input that reaches the presenter while a step runs
    int timer_stops = 0;
    std::vector<TreeNode> tree;
    std::string host;

    // Runs `work` on a worker and keeps this thread in a loop serving posted calls, returning only
    // once the worker has finished; an exception from `work` is carried across and rethrown here,
    // after the join.
    void RunLong(const std::function<void()>& work) override {
        Note("RunLong");
        std::exception_ptr error;
        bool done = false;
        std::thread worker([&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            // Posted rather than set directly: the wait below only wakes on a queued call, and
            // because the queue is first in, first out, every call the worker posted earlier runs
            // before the loop ends. `done` is only touched on this thread.
            Post([&] { done = true; });
        });
        // Runs on the window thread after the worker has started, so input it sends reaches a
        // presenter whose step is still running.
        if (during_long) during_long();
        // The window thread's loop: serve the marshalled calls until the step ends.
        while (!done) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return !queue_.empty(); });
            auto f = std::move(queue_.front());
            queue_.pop_front();
            // Unlocked before the call so the worker can go on posting while it runs.
            lock.unlock();
            f();
        }
        worker.join();
        if (error) std::rethrow_exception(error);
    }
    void OnWindowThread(const std::function<void()>& f) override {
        // On the window thread the call runs at once: posting it would wait on a queue that only
        // this thread serves, and it would never run.
        if (std::this_thread::get_id() == window) return f();
        std::mutex m;
        std::condition_variable cv;
        bool ran = false;
        // The worker blocks until the window thread has run `f`, so the locals `m`, `cv` and `ran`
        // outlive the posted call. Only the loop in RunLong serves the queue, so a call from
        // another thread outside a step would wait forever.
        Post([&] {
            f();
            std::lock_guard lock(m);
            ran = true;
            cv.notify_one();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return ran; });
    }
    void StopTimer() override { ++timer_stops; }
    void ShowListing(const NetListing& listing) override {
        Note("ShowListing");
        tree = listing.tree();
    }
    std::string HostText() override { return host; }
    void SetHost(const std::string& h) override {
        Note("SetHost " + h);
        host = h;
    }
    void ClearReport() override { Note("ClearReport"); }
    void AppendReport(const std::string& line) override { Note("Report " + line); }
    void SetBusyShown(bool shown) override { Note(shown ? "Busy" : "NotBusy"); }
    void SetScratchLines(const std::vector<std::string>&) override { Note("ScratchLines"); }
    void SetScratchText(const std::string& text) override { Note("ScratchText " + text); }
    void ShowMessage(const std::string& text, const std::string& caption) override {
        Note("Message " + caption + ": " + text);
    }
    void ShowError(const std::string& text) override { Note("Error " + text); }

    // Counts the events that start with `prefix`; rfind from position 0 is a prefix test, so
    // "Report " matches "Report x" but not "ClearReport".
    size_t Count(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& e : events) n += e.rfind(prefix, 0) == 0;
        return n;
    }

private:
    void Note(const std::string& e) {
        // Every recorded call goes through here, so one call from the wrong thread is enough to
        // set the flag.
        if (std::this_thread::get_id() != window) off_thread_call = true;
        events.push_back(e);
    }
    void Post(std::function<void()> f) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(f));
        ready_.notify_one();
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

class NetcheckPresenterTest : public ::testing::Test {
protected:
    NetcheckPresenterTest() {
        auto network = std::make_unique<TwoComputers>();
        auto system = std::make_unique<ScriptedSystem>();
        system_ = system.get();
        // The raw pointer is kept before the move, so the tests can still script the computer that
        // the presenter now owns.
        presenter_ = std::make_unique<NetcheckPresenter>(view_, NetcheckBackends{std::move(network), std::move(system), nullptr});
    }
    ScriptedView view_;
    ScriptedSystem* system_;
    std::unique_ptr<NetcheckPresenter> presenter_;
};

TEST_F(NetcheckPresenterTest, TheTimerListsOnceWithTheBusyNoticeAndEveryCallOnTheWindowThread) {
    presenter_->Timer1Timer();
    // If the second tick listed again, listings() would be 2 and StopTimer would have been called
    // twice.
    presenter_->Timer1Timer();  // a tick that was already queued
    EXPECT_EQ(presenter_->listings(), 1);
    EXPECT_EQ(view_.timer_stops, 1);
    // The busy notice is shown and hidden inside the step, by marshalled calls; the listing is
    // shown after the step.
    EXPECT_EQ(view_.events, (std::vector<std::string>{"RunLong", "Busy", "NotBusy", "ShowListing"}));
    ASSERT_EQ(view_.tree.size(), 2u);
    EXPECT_EQ(view_.tree[0].children.size(), 1u);
    EXPECT_FALSE(view_.off_thread_call);
}

TEST_F(NetcheckPresenterTest, AClickWhileAStepRunsIsIgnored) {
    view_.during_long = [this] {
        // Cleared first, so any later step runs without this input.
        view_.during_long = nullptr;
        presenter_->Button1Click();
        presenter_->RefreshClick();
        presenter_->Button2Click();
        // Checked inside the step: the three clicks were dropped while the presenter was still
        // busy.
        EXPECT_TRUE(presenter_->busy());
    };
    presenter_->RefreshClick();
    EXPECT_EQ(presenter_->listings(), 1);
    EXPECT_EQ(view_.Count("RunLong"), 1u);
    EXPECT_FALSE(presenter_->busy());
    presenter_->Button1Click();  // and the next click works
    EXPECT_EQ(view_.Count("RunLong"), 2u);
}

TEST_F(NetcheckPresenterTest, TheCheckReportsOnTheWindowThreadAndAnErrorLeavesItUsable) {
    presenter_->RefreshClick();
    // The path {0} is the first top item, \\ALPHA, so the host becomes the name without its
    // leading backslashes.
    presenter_->listeClick({0});
    EXPECT_EQ(view_.host, "ALPHA");
    view_.events.clear();
    presenter_->Button1Click();
    EXPECT_EQ(view_.Count("Report "), 4u);
    // events[0] is RunLong, so the report is cleared before any line of the new check.
    EXPECT_EQ(view_.events[1], "ClearReport");
    EXPECT_EQ(view_.events.back(), "Report Smart.gdb ile ba\xC4\x9Flant\xC4\xB1 sa\xC4\x9Fland\xC4\xB1");
    EXPECT_EQ(system_->probes.front(), "ALPHA:c:\\ders\\dershane.gdb");
    EXPECT_FALSE(view_.off_thread_call);

    // OpenServerKey now returns false, and the check ends in an error.
    system_->installed = false;
    view_.events.clear();
    presenter_->Button1Click();
    ASSERT_EQ(view_.Count("Error Interbase veya FireBird"), 1u);
    EXPECT_FALSE(presenter_->busy());
    presenter_->RefreshClick();
    EXPECT_EQ(presenter_->listings(), 2);
}

TEST_F(NetcheckPresenterTest, AClickOnAShareAsksForAComputerAndEmptiesTheHost) {
    presenter_->RefreshClick();
    presenter_->listeClick({0});
    presenter_->listeClick({0, 0});
    EXPECT_EQ(view_.Count("Message netcheck: L\xC3\xBCtfen bilgisayar ad\xC4\xB1 se\xC3\xA7in"), 1u);
    EXPECT_EQ(view_.host, "");
    // An empty path selects nothing, so the host stays as it was.
    presenter_->listeClick({});  // nothing selected: nothing changes
    EXPECT_EQ(view_.host, "");
}

TEST_F(NetcheckPresenterTest, TheServerWalkMovesTheHostFieldAndLeavesTheServersCollapsed) {
    presenter_->RefreshClick();
    view_.events.clear();
    presenter_->Button2Click();
    std::vector<std::string> hosts;
    for (const std::string& e : view_.events)
        if (e.rfind("SetHost ", 0) == 0) hosts.push_back(e.substr(8));
    // The probes run side by side: the field shows each computer while its probes run, in any
    // order, and ends empty.
    ASSERT_EQ(hosts.size(), 5u);
    EXPECT_EQ(hosts.back(), "");
    // The last entry is left out of the sort: "" would sort first and move it. Sorting the other
    // four gives ALPHA, ALPHA, BETA, BETA.
    std::sort(hosts.begin(), hosts.end() - 1);
    EXPECT_EQ(hosts, (std::vector<std::string>{"ALPHA", "ALPHA", "BETA", "BETA", ""}));
    // Only names starting with "ALPHA:" or "c:" connect in ScriptedSystem, so BETA is dropped from
    // the tree.
    ASSERT_EQ(view_.tree.size(), 1u);
    EXPECT_EQ(view_.tree[0].text, "\\\\ALPHA");
    EXPECT_FALSE(view_.tree[0].expanded);
    EXPECT_EQ(view_.host, "");
    EXPECT_FALSE(view_.off_thread_call);
}

}  // namespace
}  // namespace qv::test
