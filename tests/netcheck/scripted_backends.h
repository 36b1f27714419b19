// Scripted backends for the tests of netcheck's presenter and windows: a network of two
// computers and a computer whose check passes every step.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netcheck/check.h"
#include "netcheck/listing.h"

namespace qv::test {

// \\ALPHA with the disk share \\ALPHA\ders, and \\BETA without shares.
struct TwoComputers final : net::NetEnumerator {
    std::atomic<int> opens{0};
    std::function<void()> on_open;  // called at every open, on the listing's thread
    int Open(const net::NetResource* c) override {
        ++opens;
        if (on_open) on_open();
        return c ? 1 : 0;
    }
    int NextBatch(int e, std::vector<net::NetResource>* batch) override {
        if (done[e]++) return net::kResultNoMoreItems;
        if (e == 0)
            *batch = {net::NetResource{0, 2, 2, std::nullopt, std::string("\\\\ALPHA")},
                      net::NetResource{0, 2, 0, std::nullopt, std::string("\\\\BETA")}};
        else
            *batch = {net::NetResource{1, 3, 0, std::nullopt, std::string("\\\\ALPHA\\ders")}};
        return 0;
    }
    bool Close(int e) override {
        done[e] = 0;
        return true;
    }
    int done[2] = {0, 0};
};

// Installed, running, answering on 10.0.0.1 with the port named; the databases open on ALPHA and
// on this computer. Each probe takes `probe_ms`.
struct ScriptedSystem final : net::CheckSystem {
    std::atomic<bool> installed{true};
    std::atomic<int> ping_lines{12};  // 10 or fewer: the computer does not answer
    int probe_ms = 0;
    std::mutex mutex;
    std::vector<std::string> probes;

    bool OpenServerKey(const std::string&) override { return installed; }
    net::ProcessList Processes() override { return {false, {"fbserver.exe"}}; }
    std::string ComputerName() override { return "HERE"; }
    std::vector<std::string> PingOutput(const std::string&) override {
        std::vector<std::string> lines(static_cast<size_t>(ping_lines.load()), "reply");
        if (lines.size() > 2) lines[2] = "Pinging x [10.0.0.1] with 32 bytes of data:";
        return lines;
    }
    std::vector<std::string> NetstatOutput() override { return {"TCP 0.0.0.0:gds_db LISTENING"}; }
    std::vector<std::string> ServicesCandidates() override { return {}; }
    bool FileExists(const std::string&) override { return false; }
    std::vector<std::string> ReadLines(const std::string&) override { return {}; }
    void WriteLines(const std::string&, const std::vector<std::string>&) override {}
    net::ProbeResult ProbeDatabase(const std::string& name) override {
        if (probe_ms) std::this_thread::sleep_for(std::chrono::milliseconds(probe_ms));
        {
            std::lock_guard lock(mutex);
            probes.push_back(name);
        }
        return name.rfind("ALPHA:", 0) == 0 || name.rfind("c:", 0) == 0 ? net::ProbeResult::kConnected
                                                                          : net::ProbeResult::kFailed;
    }
};

}  // namespace qv::test
