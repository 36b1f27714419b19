// The listing and the server listing over a scripted enumeration source.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "netcheck/listing.h"

namespace qv::test {
namespace {

using net::NetResource;

// The first three fields are the numbers that mark an entry as domain, server, disk or printer for
// the listing; the local name stays empty and the last field is the remote name.
NetResource Domain(const std::string& name) { return {0, 1, 2, std::nullopt, name}; }
NetResource Server(const std::string& name) { return {0, 2, 2, std::nullopt, name}; }
NetResource Disk(const std::string& name) { return {1, 3, 0, std::nullopt, name}; }
NetResource Printer(const std::string& name) { return {2, 3, 0, std::nullopt, name}; }

// Containers by remote name ("" is the whole network): their batches, then the end code.
struct ScriptedSource final : net::NetEnumerator {
    std::map<std::string, std::vector<std::vector<NetResource>>> batches;
    std::map<std::string, int> end_code;      // default: no more items
    std::set<std::string> unopenable, unclosable;
    // One entry per successful Open, indexed by the handle Open returns, with the next batch to
    // give.
    std::vector<std::pair<std::string, size_t>> open;  // container, next batch
    std::vector<std::string> opened_order;

    int Open(const NetResource* c) override {
        const std::string name = c && c->remote_name ? *c->remote_name : "";
        opened_order.push_back(name);
        // A container that cannot be opened answers -1 but is still recorded in opened_order.
        if (unopenable.count(name)) return -1;
        open.emplace_back(name, 0);
        // The handle is the index into open, so NextBatch and Close find their container by it.
        // Handles are never reused within one source.
        return static_cast<int>(open.size() - 1);
    }
    int NextBatch(int e, std::vector<NetResource>* batch) override {
        auto& [name, next] = open[static_cast<size_t>(e)];
        const auto& all = batches[name];
        if (next < all.size()) {
            *batch = all[next++];
            return 0;
        }
        const auto code = end_code.find(name);
        // After the last batch the scripted end code is returned, kResultNoMoreItems unless
        // end_code sets another.
        return code == end_code.end() ? net::kResultNoMoreItems : code->second;
    }
    // Close fails only for containers named in unclosable.
    bool Close(int e) override { return !unclosable.count(open[static_cast<size_t>(e)].first); }
};

struct RecordingUi final : net::ListingUi {
    std::vector<std::string> events;
    void ShowBusy(bool shown) override { events.push_back(shown ? "busy" : "idle"); }
    void ShowMessage(const std::string& text) override { events.push_back("message " + text); }
};

// A workgroup whose three servers come in two batches. ALPHA has two disks and a printer over two
// batches, BETA cannot be opened, and GAMMA has no batches at all.
ScriptedSource Network() {
    ScriptedSource s;
    s.batches[""] = {{Domain("WORKGROUP")}};
    s.batches["WORKGROUP"] = {{Server("\\\\ALPHA"), Server("\\\\BETA")}, {Server("\\\\GAMMA")}};
    s.batches["\\\\ALPHA"] = {{Disk("\\\\ALPHA\\docs"), Printer("\\\\ALPHA\\laser")}, {Disk("\\\\ALPHA\\ders")}};
    s.unopenable = {"\\\\BETA"};
    return s;
}

TEST(Listing, BuildsComputersWithTheirDiskSharesInDepthFirstOrder) {
    ScriptedSource source = Network();
    RecordingUi ui;
    net::NetListing listing;
    listing.Refresh(source, ui);
    // busy and idle bracket the walk, and BETA's failure to open shows no message.
    EXPECT_EQ(ui.events, (std::vector<std::string>{"busy", "idle"}));
    // The walk is depth-first: ALPHA's shares are opened before BETA and GAMMA.
    EXPECT_EQ(source.opened_order,
              (std::vector<std::string>{"", "WORKGROUP", "\\\\ALPHA", "\\\\BETA", "\\\\GAMMA"}));
    ASSERT_EQ(listing.tree().size(), 3u);
    EXPECT_EQ(listing.tree()[0].text, "\\\\ALPHA");
    ASSERT_EQ(listing.tree()[0].children.size(), 2u);
    EXPECT_EQ(listing.tree()[0].children[0].text, "\\\\ALPHA\\docs");
    // The printer is left out of the tree, and the disks keep their batch order.
    EXPECT_EQ(listing.tree()[0].children[1].text, "\\\\ALPHA\\ders");
    EXPECT_TRUE(listing.tree()[1].children.empty()) << "a computer whose shares cannot be listed";
    // 2 is GAMMA's index, the last computer in the tree.
    EXPECT_EQ(listing.last_server(), 2u);
    EXPECT_EQ(listing.record_lines(), (std::vector<std::string>{
                                          "Domain   : A\xC4\x9F" "daki Ad\xC4\xB1 = WORKGROUP",
                                          "Server   : A\xC4\x9F" "daki Ad\xC4\xB1 = \\\\ALPHA",
                                          "Disk    : share  : A\xC4\x9F" "daki Ad\xC4\xB1 = \\\\ALPHA\\docs",
                                          "Printer : share  : A\xC4\x9F" "daki Ad\xC4\xB1 = \\\\ALPHA\\laser",
                                          "Disk    : share  : A\xC4\x9F" "daki Ad\xC4\xB1 = \\\\ALPHA\\ders",
                                          "Server   : A\xC4\x9F" "daki Ad\xC4\xB1 = \\\\BETA",
                                          "Server   : A\xC4\x9F" "daki Ad\xC4\xB1 = \\\\GAMMA",
                                      }));
    EXPECT_EQ(listing.share_names(), (std::vector<std::string>{"\\\\ALPHA\\docs", "\\\\ALPHA\\ders"}));
    // A second listing rebuilds the tree; the lines of the first stay and the new ones follow.
    listing.Refresh(source, ui);
    EXPECT_EQ(listing.tree().size(), 3u);
    // 14 is the 7 lines of the first walk plus 7 of the second; share_names likewise grows from 2
    // to 4.
    EXPECT_EQ(listing.record_lines().size(), 14u);
    EXPECT_EQ(listing.share_names().size(), 4u);
}

TEST(Listing, LocalNamesOrphanSharesFailuresAndFailedCloses) {
    ScriptedSource source;
    NetResource mapped = Disk("\\\\FAR\\share");
    mapped.local_name = "Z:";
    // The first batch holds a mapped share met before any server and an entry with no names; the
    // second holds a server.
    source.batches[""] = {{mapped, NetResource{}}, {Server("\\\\NEAR")}};
    source.batches["\\\\NEAR"] = {{Disk("\\\\NEAR\\a")}};
    source.end_code["\\\\NEAR"] = 234;  // a failing batch call ends the container with what it had
    // Closing the root fails, which gives the message seen in the events.
    source.unclosable = {""};
    RecordingUi ui;
    net::NetListing listing;
    listing.Refresh(source, ui);
    EXPECT_EQ(ui.events, (std::vector<std::string>{"busy", "message wnet kapat\xC4\xB1lamad\xC4\xB1", "idle"}));
    ASSERT_EQ(listing.tree().size(), 2u);
    EXPECT_EQ(listing.tree()[0].text, "\\\\FAR\\share") << "a share met before any computer stands at the top";
    // End code 234 stops NEAR after its first batch, which keeps its one share.
    EXPECT_EQ(listing.tree()[1].children.size(), 1u);
    // The local name part comes before the remote name part.
    EXPECT_EQ(listing.record_lines()[0],
              "Disk    : share  : Yerel Ad\xC4\xB1 = Z:A\xC4\x9F" "daki Ad\xC4\xB1 = \\\\FAR\\share");
    // Three lines: the mapped share, NEAR and NEAR's share.
    EXPECT_EQ(listing.record_lines().size(), 3u) << "an entry with no part gives no line";
}

TEST(Listing, ClicksPickAComputerOrAskForOne) {
    ScriptedSource source = Network();
    RecordingUi ui;
    net::NetListing listing;
    listing.Refresh(source, ui);
    ui.events.clear();
    std::string host = "before";
    // An empty path picks nothing and leaves host untouched.
    listing.Click({}, ui, &host);
    EXPECT_EQ(host, "before");
    listing.Click({0}, ui, &host);
    // A computer node gives its name without the leading backslashes.
    EXPECT_EQ(host, "ALPHA");
    listing.Click({0, 1}, ui, &host);
    // A share node clears host and asks for a computer instead.
    EXPECT_EQ(host, "");
    EXPECT_EQ(ui.events, (std::vector<std::string>{"message L\xC3\xBCtfen bilgisayar ad\xC4\xB1 se\xC3\xA7in"}));
    // Only the text after the two backslashes counts, so "\\" alone gives an empty name.
    EXPECT_EQ(net::HostOfNode("\\\\"), "");
    EXPECT_EQ(net::HostOfNode("\\\\X"), "X");
}

TEST(ServerListing, KeepsTheComputersWhereADatabaseOpensCollapsed) {
    ScriptedSource source = Network();
    RecordingUi ui;
    net::NetListing listing;
    listing.Refresh(source, ui);
    std::vector<std::string> probed;
    std::string host = "ALPHA";
    // A probe that throws counts as not opening, and the second database is still tried. One
    // database that opens is enough to keep a computer.
    listing.ShowServers(
        [&](const std::string& name) {
            probed.push_back(name);
            if (name == "GAMMA:c:\\ders\\dershane.gdb") throw std::runtime_error("unreachable");
            return name == "GAMMA:c:\\ders\\smart.gdb";  // only the second opens
        },
        &host);
    EXPECT_EQ(probed, (std::vector<std::string>{"ALPHA:c:\\ders\\dershane.gdb", "ALPHA:c:\\ders\\smart.gdb",
                                                "BETA:c:\\ders\\dershane.gdb", "BETA:c:\\ders\\smart.gdb",
                                                "GAMMA:c:\\ders\\dershane.gdb", "GAMMA:c:\\ders\\smart.gdb"}));
    ASSERT_EQ(listing.tree().size(), 1u);
    EXPECT_EQ(listing.tree()[0].text, "\\\\GAMMA");
    EXPECT_FALSE(listing.tree()[0].expanded);
    // host named ALPHA, which is no longer listed, and ends empty.
    EXPECT_EQ(host, "");
    // With no database opening, every computer goes and the tree is left empty.
    listing.ShowServers([](const std::string&) { return false; }, &host);
    EXPECT_TRUE(listing.tree().empty());
    // Probing an empty tree keeps it empty, and host stays empty.
    listing.ShowServers([](const std::string&) { return true; }, &host);  // an empty tree
    EXPECT_EQ(host, "");
}

// Probes side by side give exactly the tree and host field of the walk one at a time, whatever
// the order they end in, and do run side by side.
TEST(ServerListing, ParallelProbesEndAsTheWalkOneAtATime) {
    ScriptedSource source = Network();
    RecordingUi ui;
    // Two computers pass, ALPHA through its first database and GAMMA through its second, so the
    // parallel run has two survivors to keep in order.
    auto probe = [](const std::string& name) {
        if (name == "GAMMA:c:\\ders\\dershane.gdb") throw std::runtime_error("unreachable");
        return name == "GAMMA:c:\\ders\\smart.gdb" || name == "ALPHA:c:\\ders\\dershane.gdb";
    };
    net::NetListing one, many;
    one.Refresh(source, ui);
    many.Refresh(source, ui);
    std::string host_one = "x", host_many = "y";
    one.ShowServers(probe, &host_one);
    std::atomic<int> running{0}, most{0};
    many.ShowServers(
        [&](const std::string& name) {
            // running counts the probes in flight. The loop raises most to the highest count seen,
            // and compare_exchange_weak retries when another thread changed most in between.
            const int now = ++running;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // The sleep keeps the probes overlapping long enough for most to record it.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            --running;
            return probe(name);
        },
        &host_many, 8);
    ASSERT_EQ(many.tree().size(), one.tree().size());
    for (size_t i = 0; i < one.tree().size(); ++i) {
        EXPECT_EQ(many.tree()[i].text, one.tree()[i].text);
        EXPECT_EQ(many.tree()[i].expanded, one.tree()[i].expanded);
        EXPECT_EQ(many.tree()[i].children.size(), one.tree()[i].children.size());
    }
    EXPECT_EQ(host_many, host_one);
    // A peak above 1 shows that the probes did overlap.
    EXPECT_GT(most.load(), 1);
}

}  // namespace
}  // namespace qv::test
