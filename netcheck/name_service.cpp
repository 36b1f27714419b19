/*
 * Resolves computer names the system resolver does not know by asking the NetBIOS name service
 * over UDP, as the smb.conf settings direct. NameResolver::AddressFor tries the system resolver
 * first, then its cache, then each method of "name resolve order": direct queries to WINS servers,
 * or broadcasts to the selected interfaces. UdpNameService builds each query with NameQueryPacket
 * and reads replies with AddressInNameAnswer. ReadNameServiceConfig and SelectInterfaces turn
 * configuration text and the interface list into the servers and broadcast addresses that are
 * asked. WithResolvedHost puts the resolved address in place of the host in a database name.
 */
#include "netcheck/name_service.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "netcheck/text.h"
#include "platform/ascii.h"
#include "platform/datagram.h"
#include "platform/system_info.h"

namespace qv::net {

namespace {

using Clock = std::chrono::steady_clock;

// These are the question type and class of every query; an answer record is used only if its type
// is kTypeNB.
constexpr uint16_t kTypeNB = 0x0020;
constexpr uint16_t kClassIN = 0x0001;
// How long an answer (or the lack of one) is kept.
constexpr auto kKeptFor = std::chrono::seconds(30);
// The patience of one query: sent twice, as the name service's clients do.
constexpr auto kQueryDeadline = std::chrono::milliseconds(1500);

// This is a big-endian 16-bit read, and callers must first check that at + 1 lies inside the
// packet.
uint16_t Word(const std::vector<uint8_t>& p, size_t at) { return static_cast<uint16_t>(p[at] << 8 | p[at + 1]); }

void PutWord(std::vector<uint8_t>& p, uint16_t w) {
    p.push_back(static_cast<uint8_t>(w >> 8));
    p.push_back(static_cast<uint8_t>(w));
}

// Skips an encoded name (labels, or a pointer ending it); false when it runs past the packet.
bool SkipName(const std::vector<uint8_t>& p, size_t* at) {
    // At most 64 labels are walked, so a run of labels that never ends cannot keep the loop going,
    // and reaching that limit counts as failure.
    for (int labels = 0; labels < 64; ++labels) {
        if (*at >= p.size()) return false;
        const uint8_t length = p[*at];
        // With its two top bits set, the length byte starts a two-byte pointer that ends the name;
        // where it points is not followed.
        if ((length & 0xC0) == 0xC0) {
            *at += 2;
            return *at <= p.size();
        }
        *at += 1;
        if (length == 0) return true;
        *at += length;
    }
    return false;
}

class UdpNameService final : public NameService {
public:
    explicit UdpNameService(uint16_t port) : port_(port) {}

    std::optional<std::string> Query(const std::string& name, const std::vector<std::string>& targets, bool broadcast,
                                     std::chrono::milliseconds patience) override {
        auto socket = platform::DatagramSocket::Open();
        // Nothing is sent when no socket opens or there is no target.
        if (!socket || targets.empty()) return std::nullopt;
        // One id generator serves every query on every thread, so the mutex keeps concurrent
        // queries from drawing from it at once.
        static std::mutex id_mutex;
        static std::mt19937 ids{std::random_device{}()};
        uint16_t id;
        {
            std::lock_guard lock(id_mutex);
            id = static_cast<uint16_t>(ids());
        }
        // The workstation service and the file server service: a computer registers both.
        std::vector<std::vector<uint8_t>> queries;
        for (uint8_t suffix : {uint8_t{0x20}, uint8_t{0x00}})
            if (auto q = NameQueryPacket(id, name, suffix, broadcast)) queries.push_back(*q);
        if (queries.empty()) return std::nullopt;
        // Both rounds share one deadline: the first listens for half the patience and the second
        // until the end, so with 1500 ms each round waits about 750 ms.
        const auto end = Clock::now() + patience;
        for (int round = 0; round < 2; ++round) {
            for (const auto& target : targets)
                for (const auto& q : queries) socket->SendTo(target, port_, q);
            const auto round_end = round == 0 ? Clock::now() + patience / 2 : end;
            // Receive is read until it returns nothing. Replies with another id or without a
            // usable address are passed over, and the first usable address ends the query.
            while (auto d = socket->Receive(round_end))
                if (auto address = AddressInNameAnswer(d->bytes, id)) return address;
            if (Clock::now() >= end) break;
        }
        return std::nullopt;
    }

private:
    uint16_t port_;
};

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<std::vector<uint8_t>> NameQueryPacket(uint16_t id, const std::string& name, uint8_t suffix,
                                                    bool broadcast) {
    // A name the service cannot carry gives no packet: an empty name, one longer than 15
    // characters, or a dotted one.
    if (name.empty() || name.size() > 15 || name.find('.') != std::string::npos) return std::nullopt;
    // The name is upper-cased and padded with blanks to 15 characters, and the suffix byte makes
    // it 16.
    std::string padded = platform::AsciiUpper(name);
    padded.resize(15, ' ');
    padded.push_back(static_cast<char>(suffix));
    std::vector<uint8_t> p;
    PutWord(p, id);
    PutWord(p, broadcast ? 0x0110 : 0x0100);  // a query, recursion desired, (broadcast)
    // The packet carries one question and no answer, authority or additional records.
    PutWord(p, 1);
    PutWord(p, 0);
    PutWord(p, 0);
    PutWord(p, 0);
    // The 16 bytes are encoded as 32 characters: each byte gives 'A' plus its high nibble, then
    // 'A' plus its low nibble, so 'S' (0x53) becomes "FD".
    p.push_back(32);
    for (char c : padded) {
        const auto byte = static_cast<uint8_t>(c);
        p.push_back(static_cast<uint8_t>('A' + (byte >> 4)));
        p.push_back(static_cast<uint8_t>('A' + (byte & 0x0F)));
    }
    // A zero length byte ends the name.
    p.push_back(0);
    PutWord(p, kTypeNB);
    PutWord(p, kClassIN);
    return p;
}

std::optional<std::string> AddressInNameAnswer(const std::vector<uint8_t>& p, uint16_t id) {
    // A reply must hold at least the 12-byte header and carry this query's id; any other reply
    // belongs to some other query.
    if (p.size() < 12 || Word(p, 0) != id) return std::nullopt;
    const uint16_t flags = Word(p, 2);
    if (!(flags & 0x8000) || (flags & 0x000F) != 0) return std::nullopt;  // no answer, or a negative one
    const uint16_t questions = Word(p, 4), answers = Word(p, 6);
    size_t at = 12;
    // Questions echoed in the reply are skipped along with their 4 bytes of type and class.
    for (uint16_t i = 0; i < questions; ++i)
        if (!SkipName(p, &at) || (at += 4) > p.size()) return std::nullopt;
    for (uint16_t i = 0; i < answers; ++i) {
        // After its name, each answer has 10 fixed bytes: type, class, a 4-byte TTL, and the data
        // length read at offset 8.
        if (!SkipName(p, &at) || at + 10 > p.size()) return std::nullopt;
        const uint16_t type = Word(p, at), length = Word(p, at + 8);
        at += 10;
        if (at + length > p.size()) return std::nullopt;
        // 0.0.0.0 and 255.255.255.255 name no computer: ping and the probes would go to this one
        // or to everyone.
        const bool no_computer = length >= 6 && ((p[at + 2] == 0 && p[at + 3] == 0 && p[at + 4] == 0 && p[at + 5] == 0) ||
                                                 (p[at + 2] == 255 && p[at + 3] == 255 && p[at + 4] == 255 &&
                                                  p[at + 5] == 255));
        // The first two bytes of an NB record's data are skipped and the next four form the
        // address. The first NB answer with a real address wins, and other records are stepped
        // over by their length.
        if (type == kTypeNB && length >= 6 && !no_computer) {
            char text[16];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", p[at + 2], p[at + 3], p[at + 4], p[at + 5]);
            return std::string(text);
        }
        at += length;
    }
    return std::nullopt;
}

NameServiceConfig ReadNameServiceConfig(const std::vector<std::string>& texts) {
    NameServiceConfig config;
    // Every text is read in turn and each key found replaces its field, so later texts override
    // earlier ones key by key, while a text lacking a key leaves the earlier value.
    for (const std::string& text : texts) {
        std::istringstream in(text);
        bool global = true;  // keys before any section head count as global ones
        for (std::string line; std::getline(in, line);) {
            line = TrimBlanks(line);
            if (line.empty() || line[0] == '#' || line[0] == ';') continue;
            if (line[0] == '[') {
                // The section name between "[" and "]" is trimmed and lower-cased, and only
                // "global" lets the keys that follow through.
                global = AsciiLower(TrimBlanks(line.substr(1, line.find(']') - 1))) == "global";
                continue;
            }
            const size_t equals = line.find('=');
            if (!global || equals == std::string::npos) continue;
            const std::string key = AsciiLower(TrimBlanks(line.substr(0, equals)));
            const std::string value = TrimBlanks(line.substr(equals + 1));
            // Lists are split at blanks, tabs, commas and semicolons, and the order is
            // lower-cased, so "WINS Bcast" yields "wins" and "bcast".
            if (key == "name resolve order") config.order = SplitWords(AsciiLower(value), " \t,;");
            if (key == "wins server") config.wins_servers = SplitWords(value, " \t,;");
            if (key == "interfaces") config.interfaces = SplitWords(value, " \t,;");
            if (key == "bind interfaces only") {
                const std::string v = AsciiLower(value);
                // Any other value, an empty one included, gives false.
                config.bind_interfaces_only = v == "yes" || v == "true" || v == "1";
            }
        }
    }
    return config;
}

std::unique_ptr<NameService> MakeUdpNameService(uint16_t port) { return std::make_unique<UdpNameService>(port); }

NameResolver::NameResolver(SystemResolver system, std::unique_ptr<NameService> service, NameServiceConfig config,
                           std::vector<std::string> broadcast_addresses)
    : system_(std::move(system)),
      service_(std::move(service)),
      config_(std::move(config)),
      broadcasts_(std::move(broadcast_addresses)) {}

std::string NameResolver::AddressFor(const std::string& host) {
    // Empty names, dotted addresses and names the system resolver knows are returned unchanged,
    // left for ping and the client to resolve themselves.
    if (host.empty() || IsDottedIPv4(host) || system_(host)) return host;
    {
        std::lock_guard lock(mutex_);
        auto it = known_.find(host);
        // An entry younger than kKeptFor is reused. A failed lookup is stored too, as the name
        // itself, so an unknown computer is not asked for again within 30 seconds.
        if (it != known_.end() && Clock::now() - it->second.second < kKeptFor) return it->second.first;
    }
    std::string found = host;
    // Methods other than "wins" and "bcast" are passed over, and the first method that answers
    // decides.
    for (const std::string& method : config_.order) {
        std::optional<std::string> answer;
        if (method == "wins") {
            std::vector<std::string> servers;
            // "wins server" entries may name a tag ("tag:address"); the address is what is asked.
            for (const std::string& s : config_.wins_servers) servers.push_back(s.substr(s.find(':') + 1));
            if (!servers.empty()) answer = service_->Query(host, servers, false, kQueryDeadline);
        } else if (method == "bcast" && !broadcasts_.empty()) {
            answer = service_->Query(host, broadcasts_, true, kQueryDeadline);
        }
        if (answer) {
            found = *answer;
            break;
        }
    }
    // The queries above run without the lock, which is taken only to store the result; for the
    // same host the last store wins.
    std::lock_guard lock(mutex_);
    known_[host] = {found, Clock::now()};
    return found;
}

namespace {
std::optional<uint32_t> Ipv4Of(const std::string& dotted) {
    if (!IsDottedIPv4(dotted)) return std::nullopt;
    uint32_t value = 0;
    for (const std::string& part : SplitWords(dotted, ".")) {
        const unsigned long n = std::strtoul(part.c_str(), nullptr, 10);
        if (n > 255) return std::nullopt;
        value = value << 8 | static_cast<uint32_t>(n);
    }
    return value;
}

// Whether one "interfaces" entry names the interface.
bool Names(const std::string& entry, const platform::InterfaceAddress& i) {
    // An entry is an address, an address with a mask after "/" (dotted or a bit count), an
    // interface name, or a name prefix ending in "*".
    const size_t slash = entry.find('/');
    const std::string head = entry.substr(0, slash);
    const std::optional<uint32_t> address = Ipv4Of(i.address);
    if (const auto net = Ipv4Of(head)) {
        if (!address) return false;
        if (slash == std::string::npos) return *net == *address;
        const std::string tail = entry.substr(slash + 1);
        uint32_t mask;
        if (const auto dotted = Ipv4Of(tail)) {
            mask = *dotted;
        } else {
            if (tail.empty() || tail.find_first_not_of("0123456789") != std::string::npos) return false;
            const unsigned long bits = std::strtoul(tail.c_str(), nullptr, 10);
            if (bits > 32) return false;
            // A bit count of 0 matches every address and is handled apart, because shifting a
            // 32-bit value by 32 is undefined; 24 gives 0xFFFFFF00.
            mask = bits == 0 ? 0 : ~0u << (32 - bits);
        }
        return (*net & mask) == (*address & mask);
    }
    // A trailing "*" matches every interface name that starts with the text before it, so "eth*"
    // matches "eth0".
    if (!head.empty() && head.back() == '*') return i.name.compare(0, head.size() - 1, head, 0, head.size() - 1) == 0;
    return i.name == head;
}
}  // namespace

std::vector<platform::InterfaceAddress> SelectInterfaces(const std::vector<platform::InterfaceAddress>& all,
                                                         const NameServiceConfig& config) {
    // Without an "interfaces" key, every interface is used.
    if (config.interfaces.empty()) return all;
    std::vector<platform::InterfaceAddress> chosen;
    // Interfaces keep the order they have in `all`, and each is added once even when several
    // entries name it.
    for (const auto& i : all)
        for (const std::string& entry : config.interfaces)
            if (Names(entry, i)) {
                chosen.push_back(i);
                break;
            }
    return chosen;
}

NameServiceConfig ReadSystemNameServiceConfig() {
    // As the SMB client library reads them: ~/.smb/smb.conf when there is one, else the
    // machine's, then the file the listing is given.
    std::string own;
    // An empty or unreadable ~/.smb/smb.conf counts as absent, and the machine-wide file is read
    // in its place.
    if (const char* home = std::getenv("HOME"); home && *home) own = ReadWholeFile(std::string(home) + "/.smb/smb.conf");
    std::vector<std::string> texts = {own.empty() ? ReadWholeFile("/etc/samba/smb.conf") : own};
    // The file named by QV_SMB_CONF is read last, so its keys override those of the other file.
    if (const char* conf = std::getenv("QV_SMB_CONF"); conf && *conf) texts.push_back(ReadWholeFile(conf));
    return ReadNameServiceConfig(texts);
}

std::unique_ptr<NameResolver> MakeSystemNameResolver() {
    NameServiceConfig config = ReadSystemNameServiceConfig();
    std::vector<std::string> broadcasts;
    // Only selected interfaces that report a broadcast address add one. With none at all, the
    // "bcast" method is skipped.
    for (const auto& i : SelectInterfaces(platform::NetworkInterfaces(), config))
        if (!i.broadcast.empty()) broadcasts.push_back(i.broadcast);
    // The system resolver counts a name as known when it yields an IPv4 address.
    return std::make_unique<NameResolver>([](const std::string& host) { return platform::ResolveIPv4(host).has_value(); },
                                          MakeUdpNameService(), std::move(config), broadcasts);
}

std::string WithResolvedHost(const std::string& name, const std::function<std::string(const std::string&)>& address_for) {
    const size_t colon = name.find(':');
    // No host: a path, or a drive letter before the colon.
    if (colon == std::string::npos || colon < 2) return name;
    const std::string host_part = name.substr(0, colon);
    // A host part starting with a slash or backslash is a path and is left as it is.
    if (host_part.find_first_of("\\/") == 0) return name;
    const size_t slash = host_part.find('/');  // HOST/port
    const std::string host = host_part.substr(0, slash);
    const std::string rest = slash == std::string::npos ? std::string() : host_part.substr(slash);
    // Only the host is replaced; a "/port" after it and everything from the colon on are kept.
    return address_for(host) + rest + name.substr(colon);
}

}  // namespace qv::net
