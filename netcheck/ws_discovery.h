// The computers of a network without browsing: current Windows computers announce themselves
// through WS-Discovery (SOAP over UDP multicast to 239.255.255.250:3702) and name themselves
// in their metadata ("NAME/Workgroup:GROUP", fetched with a WS-Transfer Get over HTTP). When the
// walk of the neighbourhood finds no computer, the listing walks these instead, with the disk
// shares each one serves, read over the current SMB protocol.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netcheck/listing.h"

namespace qv::net {

// The texts of the elements with the given local name (whatever their prefix), unescaped, in
// document order. Tolerant of anything: what is not well formed gives fewer texts, never more.
// (Linear in the size of `xml`; texts longer than max_text and those after max_texts are left out.)
std::vector<std::string> ElementTexts(const std::string& xml, const std::string& local_name,
                                      size_t max_text = 64 * 1024, size_t max_texts = 1024);

// The most computers one listing takes from WS-Discovery answers.
inline constexpr size_t kMostComputers = 256;

// HTTP sizes from a peer: a chunk's size (hexadecimal, an extension after ";") and a
// Content-Length (decimal); nothing for malformed ones or any above `limit`.
std::optional<size_t> ParseChunkSize(std::string_view line, size_t limit);
std::optional<size_t> ParseContentLength(std::string_view text, size_t limit);

// The Probe for computers (the type pub:Computer), with the given message identifier.
std::string ProbeMessage(const std::string& message_id);
// The WS-Transfer Get of an endpoint's metadata.
std::string GetMessage(const std::string& endpoint, const std::string& message_id);

struct ProbeMatch {
    std::string endpoint;                 // the endpoint reference's address (urn:uuid:...)
    std::vector<std::string> transport;   // its XAddrs: http://address:port/path
};
std::vector<ProbeMatch> ParseProbeMatches(const std::string& xml);

// The computer's name and its workgroup or domain from a metadata answer (pub:Computer,
// "NAME/Workgroup:GROUP" or "NAME/Domain:DOMAIN"); nothing when it names no computer.
std::optional<std::pair<std::string, std::string>> ParseComputer(const std::string& xml);

struct DiscoveredComputer {
    std::string name;     // NetBIOS-style name, or the address when the metadata gave none
    std::string group;    // its workgroup or domain
    std::string address;  // where its SMB server is reached
};

struct DiscoveryOptions {
    std::string group = "239.255.255.250";
    uint16_t port = 3702;
    // How long answers to the probe are gathered, and the bound of each metadata request.
    std::chrono::milliseconds answer_window{2000};
    std::chrono::milliseconds metadata_deadline{2000};
    // Bound of all the metadata requests together; computers after it are named by address.
    std::chrono::milliseconds metadata_budget{8000};
    // The interfaces the probe leaves through (all that are up when empty and `group` is a
    // multicast address).
    std::vector<std::string> interfaces;
};

// What a probe found: the computers, and how many more answered than are taken.
struct Discovery {
    Discovery(std::vector<DiscoveredComputer> found = {}, size_t more = 0)
        : computers(std::move(found)), left_out(more) {}
    std::vector<DiscoveredComputer> computers;
    size_t left_out;
};

// Probes the network and asks every computer that answers for its name; sorted by group, then
// name. Bounded by the options' times.
// `left_out`, when given, receives how many computers beyond kMostComputers answered.
std::vector<DiscoveredComputer> DiscoverComputers(const DiscoveryOptions& options = {}, size_t* left_out = nullptr);

// The computers of DiscoverComputers as a neighbourhood of workgroups, their computers and the
// computers' shares: a share listing is asked of `shares` with the computer's address
// ("\\\\address") and named after the computer ("\\\\NAME\\share").
class DiscoveredNetwork final : public NetEnumerator {
public:
    using Discover = std::function<Discovery()>;
    // The shares of the computers are asked within `share_budget` of the discovery, so that the
    // whole listing is bounded however many computers answer; later ones are listed without.
    DiscoveredNetwork(NetEnumerator& shares, Discover discover,
                      std::chrono::milliseconds share_budget = std::chrono::seconds(30));

    int Open(const NetResource* container) override;
    int NextBatch(int enumeration, std::vector<NetResource>* batch) override;
    bool Close(int enumeration) override;
    // When more computers answered than are taken: how many were left out, in Turkish.
    std::string Notice() override;

private:
    NetEnumerator& shares_;
    Discover discover_;
    std::optional<std::vector<DiscoveredComputer>> computers_;
    size_t left_out_ = 0;
    std::chrono::milliseconds share_budget_;
    std::chrono::steady_clock::time_point shares_until_{};
    std::map<int, std::vector<NetResource>> open_;
    std::map<int, bool> delivered_;
    int next_id_ = 0;
};

}  // namespace qv::net
