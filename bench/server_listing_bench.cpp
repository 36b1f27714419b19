// The server listing: 20 computers, 10 of which never answer (each of their probes ends at the
// probe's deadline), walked one probe at a time and with the probes side by side. The figures
// are in probe deadlines. Goal: the walk side by side within 2.5 deadlines (one at a time needs
// 20: two probes for each computer that never answers).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "netcheck/listing.h"
#include "netcheck/presenter.h"

using namespace qv::net;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kDeadline = std::chrono::milliseconds(250);

struct Computers final : NetEnumerator {
    int Open(const NetResource* c) override { return c ? -1 : 0; }
    int NextBatch(int, std::vector<NetResource>* batch) override {
        if (done++) return kResultNoMoreItems;
        for (int i = 0; i < 20; ++i)
            batch->push_back(NetResource{0, 2, 0, std::nullopt, "\\\\PC" + std::to_string(i)});
        return 0;
    }
    bool Close(int) override { return true; }
    int done = 0;
};

struct NoUi final : ListingUi {
    void ShowBusy(bool) override {}
    void ShowMessage(const std::string&) override {}
};

// Odd computers never answer; even ones answer at once, and serve the databases.
bool Probe(const std::string& name) {
    const int n = std::stoi(name.substr(2, name.find(':') - 2));
    if (n % 2) {
        std::this_thread::sleep_for(kDeadline);
        return false;
    }
    return true;
}

double Walk(size_t parallel, size_t* servers) {
    Computers source;
    NoUi ui;
    NetListing listing;
    listing.Refresh(source, ui);
    std::string host;
    const auto t0 = Clock::now();
    listing.ShowServers(Probe, &host, parallel);
    *servers = listing.tree().size();
    return std::chrono::duration<double>(Clock::now() - t0) / kDeadline;
}

}  // namespace

int main() {
    size_t one_servers = 0, many_servers = 0;
    const double one = Walk(1, &one_servers);
    const double many = Walk(kParallelProbes, &many_servers);
    std::printf("server listing, 20 computers of which 10 never answer (deadline %lld ms)\n",
                static_cast<long long>(kDeadline.count()));
    std::printf("one probe at a time      %6.2f deadlines   %zu servers\n", one, one_servers);
    std::printf("%2zu probes at a time     %6.2f deadlines   %zu servers   goal <= 2.5  %s\n", kParallelProbes, many,
                many_servers, many <= 2.5 && many_servers == one_servers ? "ok" : "MISSED");
    return 0;
}
