// Change-notification latency between two processes: a writer process saves 1,000 changes of a
// watched node, a few milliseconds apart; this process watches the node and notes when each
// change is told. The latency of a change runs from the return of the writer's Close (the save
// done) to the first callback after it, both on the machine's monotonic clock.
//   notify_bench              the benchmark (it starts the writer itself)
//   notify_bench --writer STORE N
// Goal: under 5 ms at the 99th percentile on an idle machine.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/bstr.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/process.h"
#include "qvcommdb/db_manager.h"

namespace {

using qv::platform::Bstr;
using qv::platform::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr int kChanges = 1000;
constexpr auto kSpacing = std::chrono::milliseconds(3);

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

ComPtr<qv::db::DBManager> Manager(const std::string& store, ULONG access) {
    auto m = ComPtr<qv::db::DBManager>::Share(qv::db::DBManager::Create());
    m->Init(Bstr::FromAnsi(store).get());
    m->SetAccessType(access, nullptr);
    return m;
}

int Writer(const std::string& store, int changes) {
    auto m = Manager(store, QVDB_Access_WRITE);
    ComPtr<IDBNode> node;
    m->CreateNode(Bstr::FromAnsi("Bench/Watched").get(), node.out());
    for (int i = 1; i <= changes; ++i) {
        if (node->Open(QVDB_Access_WRITE) != S_OK) return 1;
        node->SetString(Bstr::FromAnsi("i").get(), Bstr::FromAnsi(std::to_string(i)).get());
        const int64_t before = Now();
        if (node->Close() != S_OK) return 1;
        std::printf("%lld %lld\n", static_cast<long long>(before), static_cast<long long>(Now()));
        std::fflush(stdout);
        std::this_thread::sleep_for(kSpacing);
    }
    return 0;
}

class Sink final : public qv::platform::ComObject<Sink, IDBChangeSink, IID_IDBChangeSink> {
public:
    HRESULT STDMETHODCALLTYPE Changed(BSTR) override {
        const int64_t t = Now();
        std::lock_guard guard(lock_);
        told_.push_back(t);
        return S_OK;
    }
    std::vector<int64_t> told() {
        std::lock_guard guard(lock_);
        return told_;
    }

private:
    std::mutex lock_;
    std::vector<int64_t> told_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--writer") return Writer(argv[2], std::atoi(argv[3]));
    std::random_device rd;
    const auto dir = std::filesystem::temp_directory_path() / ("notify-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    const std::string store = (dir / ("Bench" + std::to_string(rd()) + ".xml")).string();
    {
        auto m = Manager(store, QVDB_Access_WRITE);
        ComPtr<IDBNode> node;
        m->CreateNode(Bstr::FromAnsi("Bench/Watched").get(), node.out());
        node->Open(QVDB_Access_WRITE);
        node->SetString(Bstr::FromAnsi("i").get(), Bstr::FromAnsi("0").get());
        node->Close();
    }
    auto watcher = Manager(store, QVDB_Access_READ);
    ComPtr<IDBNotify> notify;
    watcher->QueryInterface(IID_IDBNotify, notify.out_void());
    auto sink = ComPtr<Sink>::Share(new Sink);
    ULONG cookie = 0;
    if (!notify || notify->Watch(Bstr::FromAnsi("Bench/Watched").get(), sink.get(), &cookie) != S_OK) {
        std::fprintf(stderr, "notify_bench: the watch did not begin\n");
        return 1;
    }
    auto writer = qv::platform::ChildProcess::Start(qv::platform::ProgramDirectory() + "notify_bench",
                                                    {"--writer", store, std::to_string(kChanges)});
    std::vector<std::pair<int64_t, int64_t>> saved;  // when each Close was called, and returned
    while (auto line = writer->ReadLine(60000)) {
        long long before = 0, after = 0;
        if (std::sscanf(line->c_str(), "%lld %lld", &before, &after) == 2) saved.push_back({before, after});
    }
    writer->Wait(60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last change's callback
    notify->Unwatch(cookie);
    const std::vector<int64_t> told = sink->told();
    std::filesystem::remove_all(dir);

    std::vector<double> latencies;
    size_t next = 0;
    // A change's callback is the first after its Close began (the watcher may be told before the
    // writer's Close has returned); its latency counts from that return, and never below zero.
    for (const auto& [before, after] : saved) {
        while (next < told.size() && told[next] < before) ++next;
        if (next < told.size()) latencies.push_back(static_cast<double>(std::max<int64_t>(0, told[next] - after)) / 1e6);
    }
    if (latencies.empty()) {
        std::fprintf(stderr, "notify_bench: no change was told\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies[latencies.size() / 2];
    const double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    std::printf("change notification between two processes, %zu changes saved %lld ms apart:\n", saved.size(),
                static_cast<long long>(kSpacing.count()));
    std::printf("  callbacks: %zu; latency from the writer's Close to the callback: median %.3f ms, 99th percentile "
                "%.3f ms, most %.3f ms\n",
                told.size(), median, p99, latencies.back());
    std::printf("  goal: 99th percentile under 5 ms: %s\n", p99 < 5.0 ? "ok" : "MISSED");
    return 0;
}
