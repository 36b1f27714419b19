/*
 * Builds the network listing by walking a NetEnumerator depth-first through its containers: a tree
 * of computers with their shares, plus flat record lines and share names. Refresh fills the tree,
 * Click turns a selected top-level node into a host, and ShowServers keeps only the computers
 * where one of the two databases opens. Add places disks through last_server_, so the tree depends
 * on the enumerator delivering each server before its disks.
 */
#include "netcheck/listing.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "netcheck/check.h"

namespace qv::net {

namespace {
// The usage bit of an entry that holds further entries; such entries are enumerated in turn.
constexpr unsigned kContainer = 2;
const char kChooseComputer[] = "L\xC3\xBCtfen bilgisayar ad\xC4\xB1 se\xC3\xA7in";
const char kCloseFailed[] = "wnet kapat\xC4\xB1lamad\xC4\xB1";
}  // namespace

// Drops the first two characters: \\PC1 gives PC1, and a text of two characters or fewer gives an
// empty host.
std::string HostOfNode(const std::string& text) { return text.size() > 2 ? text.substr(2) : std::string(); }

void NetListing::Refresh(NetEnumerator& source, ListingUi& ui, NetEnumerator* when_none) {
    ui.ShowBusy(true);
    tree_.clear();
    last_server_.reset();
    Enumerate(source, ui, nullptr);
    // The fallback runs only when the source added no server. Its entries go into the same tree,
    // and the busy sign is taken down before its notice is shown.
    if (!last_server_ && when_none) {
        Enumerate(*when_none, ui, nullptr);
        if (const std::string notice = when_none->Notice(); !notice.empty()) {
            ui.ShowBusy(false);
            ui.ShowMessage(notice);
        }
    }
    ui.ShowBusy(false);
}

// Returns false when the enumeration cannot be opened or closed. Recursive calls ignore that
// result, so a failing container leaves out only its own entries.
bool NetListing::Enumerate(NetEnumerator& source, ListingUi& ui, const NetResource* container) {
    const int enumeration = source.Open(container);
    if (enumeration < 0) return false;
    for (;;) {
        std::vector<NetResource> batch;
        const int result = source.NextBatch(enumeration, &batch);
        if (result != 0) break;  // the end, or a failure: what was added stays
        // An exception from Add or from a nested enumeration skips the rest of this batch, but the
        // loop goes on to the next batch.
        try {
            for (const NetResource& entry : batch) {
                Add(entry);
                // A container is entered right after it is added, so its disks come next and
                // attach to it through last_server_.
                if (entry.usage & kContainer) Enumerate(source, ui, &entry);
            }
        } catch (const std::exception&) {
            // An error while an entry is handled ends this batch only.
        }
    }
    if (!source.Close(enumeration)) {
        ui.ShowMessage(kCloseFailed);
        return false;
    }
    return true;
}

// Each entry becomes one record line made of its kind prefixes and names. A server (display type
// 2) with a remote name starts a new top-level node, and a disk (type 1) goes under the last
// server, or at the top level before any server.
void NetListing::Add(const NetResource& entry) {
    std::string line;
    if (entry.type == 1) line += "Disk    : ";
    if (entry.type == 2) line += "Printer : ";
    if (entry.display_type == 1) line += "Domain   : ";
    if (entry.display_type == 2) line += "Server   : ";
    if (entry.display_type == 3) line += "share  : ";
    if (entry.local_name) line += "Yerel Ad\xC4\xB1 = " + *entry.local_name;
    if (entry.remote_name) {
        const std::string& name = *entry.remote_name;
        if (entry.display_type == 2) {
            tree_.push_back({name, {}, true});
            last_server_ = tree_.size() - 1;
        }
        if (entry.type == 1) {
            if (last_server_)
                tree_[*last_server_].children.push_back({name, {}, true});
            else
                tree_.push_back({name, {}, true});
            shares_.push_back(name);
        }
        line += "A\xC4\x9F\x64\x61ki Ad\xC4\xB1 = " + name;
    }
    // An entry with no known type and no names adds no record.
    if (!line.empty()) records_.push_back(line);
}

// Only a top-level node names a host. A deeper path clears host and asks for a computer, and an
// index past the tree leaves host unchanged.
void NetListing::Click(const std::vector<size_t>& path, ListingUi& ui, std::string* host) const {
    if (path.empty()) return;
    if (path.size() > 1) {
        ui.ShowMessage(kChooseComputer);
        host->clear();
        return;
    }
    if (path[0] < tree_.size()) *host = HostOfNode(tree_[path[0]].text);
}

void NetListing::ShowServers(const std::function<bool(const std::string&)>& probe, std::string* host,
                             size_t parallel) {
    const char* const databases[] = {kFirstDatabase, kSecondDatabase};
    // Whether one database name opens; an error only counts against the computer.
    auto opens = [&probe](const std::string& name) {
        try {
            return probe(name);
        } catch (const std::exception&) {
            return false;
        }
    };
    // Top-level nodes are visited in order; share nodes are never probed and go with their
    // computer. Both databases are tried on every computer.
    std::vector<char> kept(tree_.size(), 0);
    // Run one after another, host holds each computer in turn while its databases are probed.
    if (parallel <= 1) {
        for (size_t i = 0; i < tree_.size(); ++i) {
            *host = HostOfNode(tree_[i].text);
            for (const char* path : databases)
                if (opens(*host + ":" + path)) kept[i] = 1;
        }
    } else {
        // Every (computer, database) probe is a task; `parallel` workers take them in order.
        const size_t tasks = tree_.size() * 2;
        // Task t probes computer t / 2 with database t % 2, so t = 5 is the third computer's
        // second database. Each task writes its own slot, so the workers share only next.
        std::vector<char> opened(tasks, 0);
        std::atomic<size_t> next{0};
        auto work = [&] {
            for (size_t t; (t = next++) < tasks;)
                opened[t] = opens(HostOfNode(tree_[t / 2].text) + ":" + databases[t % 2]) ? 1 : 0;
        };
        std::vector<std::thread> workers;
        // There are never more workers than tasks, so an empty tree starts none.
        for (size_t w = 0; w < std::min(parallel, tasks); ++w) workers.emplace_back(work);
        for (std::thread& w : workers) w.join();
        for (size_t i = 0; i < tree_.size(); ++i) kept[i] = opened[2 * i] || opened[2 * i + 1];
    }
    std::vector<TreeNode> servers;
    // Kept nodes are moved over in order together with their shares, and all of them end up
    // collapsed.
    for (size_t i = 0; i < tree_.size(); ++i)
        if (kept[i]) servers.push_back(std::move(tree_[i]));
    tree_ = std::move(servers);
    for (TreeNode& node : tree_) {
        node.expanded = false;
        for (TreeNode& child : node.children) child.expanded = false;
    }
    // host is cleared at the end, whichever way the probing ran.
    host->clear();
}

}  // namespace qv::net
