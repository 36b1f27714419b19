#include "netcheck/ws_discovery.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>

#include "netcheck/text.h"
#include "platform/byte_stream.h"
#include "platform/datagram.h"

namespace qv::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kEnvelopeStart[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
    "xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\">";
constexpr size_t kMostResponseBytes = 1 << 20;
constexpr size_t kMostHeaderBytes = 16384;

std::string Unescaped(const std::string& text) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&')
            for (const auto& [entity, c] : kEntities)
                if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    out.push_back(c);
                    i += std::char_traits<char>::length(entity);
                    replaced = true;
                    break;
                }
        if (!replaced) out.push_back(text[i++]);
    }
    return out;
}

std::string MessageId() {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    const uint64_t a = random(), b = random();
    char text[64];
    std::snprintf(text, sizeof text, "urn:uuid:%08x-%04x-4%03x-a%03x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>(a >> 16) & 0xFFFF, static_cast<unsigned>(a) & 0xFFF,
                  static_cast<unsigned>(b >> 48) & 0xFFF, static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
}

struct Url {
    std::string host, path;
    uint16_t port = 80;
};

std::optional<Url> ParseHttpUrl(const std::string& text) {
    if (text.rfind("http://", 0) != 0) return std::nullopt;
    Url url;
    const std::string rest = text.substr(7);
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    url.path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (authority.empty() || authority[0] == '[') return std::nullopt;  // IPv6 is not walked
    const size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
        const long port = std::strtol(authority.c_str() + colon + 1, nullptr, 10);
        if (port <= 0 || port > 65535) return std::nullopt;
        url.port = static_cast<uint16_t>(port);
    }
    return url;
}

// One line of an HTTP header, read byte by byte (the answers are small).
bool ReadLine(platform::ByteStream& stream, Clock::time_point deadline, std::string* line, size_t* budget) {
    line->clear();
    for (;;) {
        char c;
        if (*budget == 0 || stream.ReadExact(&c, 1, deadline) != platform::StreamResult::kOk) return false;
        --*budget;
        if (c == '\n') {
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return true;
        }
        line->push_back(c);
    }
}

// POSTs a SOAP message and returns the body of a 200 answer.
std::optional<std::string> PostSoap(const Url& url, const std::string& body, std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    auto stream = platform::ConnectTcp(url.host, url.port, patience);
    if (!stream) return std::nullopt;
    const std::string request = "POST " + url.path + " HTTP/1.1\r\nHost: " + url.host + ":" + std::to_string(url.port) +
                                "\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    if (stream->WriteAll(request.data(), request.size(), deadline) != platform::StreamResult::kOk) return std::nullopt;
    std::string line;
    size_t budget = kMostHeaderBytes;
    if (!ReadLine(*stream, deadline, &line, &budget) || line.size() < 12 || line.compare(9, 3, "200") != 0)
        return std::nullopt;
    std::optional<size_t> length;
    bool chunked = false;
    for (;;) {
        if (!ReadLine(*stream, deadline, &line, &budget)) return std::nullopt;
        if (line.empty()) break;
        const std::string lower = AsciiLower(line);
        if (lower.rfind("content-length:", 0) == 0) length = std::strtoul(line.c_str() + 15, nullptr, 10);
        if (lower.rfind("transfer-encoding:", 0) == 0 && lower.find("chunked") != std::string::npos) chunked = true;
    }
    std::string content;
    auto read = [&](size_t n) {
        if (content.size() + n > kMostResponseBytes) return false;
        const size_t at = content.size();
        content.resize(at + n);
        return stream->ReadExact(content.data() + at, n, deadline) == platform::StreamResult::kOk;
    };
    if (chunked) {
        for (;;) {
            budget = kMostHeaderBytes;
            if (!ReadLine(*stream, deadline, &line, &budget)) return std::nullopt;
            const size_t n = std::strtoul(line.c_str(), nullptr, 16);
            if (n == 0) break;
            if (!read(n) || !ReadLine(*stream, deadline, &line, &budget)) return std::nullopt;
        }
    } else if (length) {
        if (!read(*length)) return std::nullopt;
    } else {
        char c;
        while (content.size() < kMostResponseBytes && stream->ReadExact(&c, 1, deadline) == platform::StreamResult::kOk)
            content.push_back(c);
    }
    return content;
}

}  // namespace

std::vector<std::string> ElementTexts(const std::string& xml, const std::string& local_name) {
    std::vector<std::string> texts;
    for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        const size_t name_end = xml.find_first_of(" \t\r\n/>", at + 1);
        if (name_end == std::string::npos) break;
        const std::string name = xml.substr(at + 1, name_end - at - 1);
        if (name.empty() || name[0] == '/' || name[0] == '?' || name[0] == '!') continue;
        const size_t colon = name.find(':');
        if ((colon == std::string::npos ? name : name.substr(colon + 1)) != local_name) continue;
        const size_t tag_end = xml.find('>', name_end);
        if (tag_end == std::string::npos) break;
        if (xml[tag_end - 1] == '/') {  // an empty element
            texts.emplace_back();
            continue;
        }
        const std::string close = "</" + name + ">";
        const size_t end = xml.find(close, tag_end + 1);
        if (end == std::string::npos) break;
        texts.push_back(Unescaped(xml.substr(tag_end + 1, end - tag_end - 1)));
    }
    return texts;
}

std::string ProbeMessage(const std::string& message_id) {
    return std::string(kEnvelopeStart) +
           "<soap:Header><wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
           "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>"
           "<wsa:MessageID>" +
           message_id +
           "</wsa:MessageID></soap:Header>"
           "<soap:Body><wsd:Probe><wsd:Types>pub:Computer</wsd:Types></wsd:Probe></soap:Body></soap:Envelope>";
}

std::string GetMessage(const std::string& endpoint, const std::string& message_id) {
    return std::string(kEnvelopeStart) + "<soap:Header><wsa:To>" + endpoint +
           "</wsa:To><wsa:Action>http://schemas.xmlsoap.org/ws/2004/09/transfer/Get</wsa:Action>"
           "<wsa:MessageID>" +
           message_id +
           "</wsa:MessageID><wsa:ReplyTo><wsa:Address>"
           "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:Address></wsa:ReplyTo>"
           "</soap:Header><soap:Body/></soap:Envelope>";
}

std::vector<ProbeMatch> ParseProbeMatches(const std::string& xml) {
    std::vector<ProbeMatch> matches;
    for (const std::string& match : ElementTexts(xml, "ProbeMatch")) {
        ProbeMatch m;
        const auto addresses = ElementTexts(match, "Address");
        if (addresses.empty()) continue;
        m.endpoint = TrimBlanks(addresses[0]);
        for (const std::string& list : ElementTexts(match, "XAddrs"))
            for (std::string& address : SplitWords(list, " \t\r\n")) m.transport.push_back(std::move(address));
        if (!m.endpoint.empty()) matches.push_back(m);
    }
    return matches;
}

std::optional<std::pair<std::string, std::string>> ParseComputer(const std::string& xml) {
    for (const std::string& text : ElementTexts(xml, "Computer")) {
        const std::string computer = TrimBlanks(text);
        const size_t slash = computer.find('/');
        const std::string name = TrimBlanks(computer.substr(0, slash));
        if (name.empty()) continue;
        std::string group = "WORKGROUP";
        if (slash != std::string::npos) {
            const std::string rest = computer.substr(slash + 1);
            const size_t colon = rest.find(':');
            if (colon != std::string::npos && !TrimBlanks(rest.substr(colon + 1)).empty()) group = TrimBlanks(rest.substr(colon + 1));
        }
        return std::make_pair(name, group);
    }
    return std::nullopt;
}

std::vector<DiscoveredComputer> DiscoverComputers(const DiscoveryOptions& options) {
    std::vector<DiscoveredComputer> found;
    auto socket = platform::DatagramSocket::Open();
    if (!socket) return found;
    std::vector<std::string> interfaces = options.interfaces;
    const bool multicast = options.group.rfind("239.", 0) == 0 || options.group.rfind("224.", 0) == 0;
    if (interfaces.empty() && multicast)
        for (const auto& i : platform::NetworkInterfaces()) interfaces.push_back(i.address);
    if (interfaces.empty()) interfaces.emplace_back();  // the route's own interface
    const std::string probe_text = ProbeMessage(MessageId());
    const std::vector<uint8_t> probe(probe_text.begin(), probe_text.end());
    const auto end = Clock::now() + options.answer_window;
    // Sent twice, a moment apart: a datagram may be lost.
    std::map<std::string, std::pair<ProbeMatch, std::string>> matches;  // endpoint -> match, sender
    for (int round = 0; round < 2; ++round) {
        for (const std::string& via : interfaces) socket->SendTo(options.group, options.port, probe, multicast ? via : "");
        const auto round_end = round == 0 ? std::min(end, Clock::now() + std::chrono::milliseconds(300)) : end;
        while (auto d = socket->Receive(round_end)) {
            const std::string text(d->bytes.begin(), d->bytes.end());
            for (const ProbeMatch& m : ParseProbeMatches(text)) matches.emplace(m.endpoint, std::make_pair(m, d->from));
        }
    }
    const auto budget_end = Clock::now() + options.metadata_budget;
    std::set<std::string> addresses;
    for (const auto& [endpoint, entry] : matches) {
        const auto& [match, sender] = entry;
        DiscoveredComputer computer;
        std::optional<Url> url;
        for (const std::string& t : match.transport)
            if (auto u = ParseHttpUrl(t); u && IsDottedIPv4(u->host)) {
                url = u;
                break;
            }
        computer.address = url ? url->host : sender;
        if (computer.address.empty() || !addresses.insert(computer.address).second) continue;  // one entry a computer
        if (url && Clock::now() < budget_end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budget_end - Clock::now());
            if (auto answer = PostSoap(*url, GetMessage(endpoint, MessageId()), std::min(left, options.metadata_deadline)))
                if (auto named = ParseComputer(*answer)) std::tie(computer.name, computer.group) = *named;
        }
        if (computer.name.empty()) computer.name = computer.address, computer.group = "WORKGROUP";
        found.push_back(computer);
    }
    std::sort(found.begin(), found.end(), [](const DiscoveredComputer& a, const DiscoveredComputer& b) {
        return std::tie(a.group, a.name) < std::tie(b.group, b.name);
    });
    return found;
}

DiscoveredNetwork::DiscoveredNetwork(NetEnumerator& shares, Discover discover)
    : shares_(shares), discover_(std::move(discover)) {}

int DiscoveredNetwork::Open(const NetResource* container) {
    std::vector<NetResource> entries;
    if (!container) {
        computers_ = discover_();
        std::set<std::string> groups;
        for (const auto& c : *computers_)
            if (groups.insert(c.group).second) entries.push_back(NetResource{0, 1, 2, std::nullopt, c.group});
    } else if (!computers_ || !container->remote_name) {
        return -1;
    } else if (container->display_type == 1) {
        for (const auto& c : *computers_)
            if (c.group == *container->remote_name) entries.push_back(NetResource{0, 2, 2, std::nullopt, "\\\\" + c.name});
    } else if (container->display_type == 2) {
        auto it = std::find_if(computers_->begin(), computers_->end(),
                               [&](const DiscoveredComputer& c) { return "\\\\" + c.name == *container->remote_name; });
        if (it == computers_->end()) return -1;
        const std::string by_address = "\\\\" + it->address, by_name = "\\\\" + it->name;
        const NetResource server{0, 2, 2, std::nullopt, by_address};
        const int e = shares_.Open(&server);
        if (e < 0) return -1;
        std::vector<NetResource> batch;
        while (shares_.NextBatch(e, &batch) == 0) {
            for (NetResource r : batch) {
                if (r.remote_name && r.remote_name->rfind(by_address + "\\", 0) == 0)
                    r.remote_name = by_name + r.remote_name->substr(by_address.size());
                entries.push_back(r);
            }
            batch.clear();
        }
        shares_.Close(e);
    } else {
        return -1;
    }
    const int id = next_id_++;
    open_[id] = std::move(entries);
    delivered_[id] = false;
    return id;
}

int DiscoveredNetwork::NextBatch(int enumeration, std::vector<NetResource>* batch) {
    auto it = open_.find(enumeration);
    if (it == open_.end()) return 6;  // ERROR_INVALID_HANDLE
    if (delivered_[enumeration] || it->second.empty()) return kResultNoMoreItems;
    *batch = it->second;
    delivered_[enumeration] = true;
    return 0;
}

bool DiscoveredNetwork::Close(int enumeration) {
    delivered_.erase(enumeration);
    return open_.erase(enumeration) == 1;
}

}  // namespace qv::net
