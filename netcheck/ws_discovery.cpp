/*
 * Finds computers by sending a WS-Discovery Probe over UDP, keeping only the ProbeMatch answers
 * that relate to that probe, then asking each computer's HTTP transport address for its metadata
 * to learn its name and group. The XML is read with ElementTexts, a one-pass scanner with size
 * caps. The HTTP exchange is a small client that reads a status line, headers and a body of fixed,
 * chunked or closed length, all under one deadline. DiscoverComputers ties these together within
 * the answer window and metadata budget. DiscoveredNetwork presents the result as a tree of
 * groups, computers and shares, where Open on no container must come first, since it runs the
 * discovery that the deeper levels read.
 */
#include "netcheck/ws_discovery.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>

#include "netcheck/name_service.h"
#include "netcheck/text.h"
#include "platform/byte_stream.h"
#include "platform/datagram.h"

namespace qv::net {

namespace {

using Clock = std::chrono::steady_clock;

// The envelope's opening, declaring the prefixes soap, wsa, wsd and pub that ProbeMessage and
// GetMessage use; each of them appends its header and body and closes the envelope.
constexpr char kEnvelopeStart[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
    "xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\">";
// Caps on a metadata answer's body, and on the header lines that ReadLine counts down byte by
// byte.
constexpr size_t kMostResponseBytes = 1 << 20;
constexpr size_t kMostHeaderBytes = 16384;
// The texts the scan yields: a ProbeMatch is a few hundred bytes, an endpoint reference or a
// transport list a URL or a few, and a computer "NAME/Workgroup:GROUP" at most a DNS name (253)
// and a group name with their separators.
constexpr size_t kMostMatchBytes = 8192;
constexpr size_t kMostAddressBytes = 2048;
constexpr size_t kMostComputerBytes = 512;

// Replaces the five predefined XML entities in one left-to-right pass; any other ampersand,
// numeric references included, is copied as it stands. A replaced character is never looked at
// again, so "&amp;lt;" becomes "&lt;", not "<".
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

// Gives a fresh random identifier on each call; the generator is shared by every caller, so the
// lock keeps concurrent calls from using it at once.
std::string MessageId() {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    const uint64_t a = random(), b = random();
    char text[64];
    // The fixed 4 and a digits mark a version 4, variant 1 UUID; the other 30 hex digits come from
    // the two random words.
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
        // A port of 0, one above 65535, or text strtol reads no digits from, makes the URL
        // unusable.
        if (port <= 0 || port > 65535) return std::nullopt;
        url.port = static_cast<uint16_t>(port);
    }
    return url;
}

// The size of an HTTP chunk: hexadecimal digits, then an extension after ";" or blanks; nothing
// for a line without digits or a size above `limit` (checked before it can wrap).
}  // namespace

// Stops at the first blank or ";", so "1a;name=v" gives 26; a letter outside a-f, or a line with
// no digits, gives nothing.
std::optional<size_t> ParseChunkSize(std::string_view line, size_t limit) {
    size_t value = 0, digits = 0;
    for (char c : line) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c == ';' || c == ' ' || c == '\t') break;
        else return std::nullopt;
        // Each digit is checked before it is added: with limit 1048576, "100000" gives 1048576,
        // but "100001" fails at its last digit, since 65536 exceeds (1048576 - 1) / 16 = 65535.
        if (value > (limit - static_cast<size_t>(d)) / 16) return std::nullopt;
        value = value * 16 + static_cast<size_t>(d);
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
}

std::optional<size_t> ParseContentLength(std::string_view text, size_t limit) {
    // Blanks around the number are allowed; a sign, an inner blank or any other character is
    // refused.
    const std::string digits = TrimBlanks(text);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    size_t value = 0;
    for (char c : digits) {
        const auto d = static_cast<size_t>(c - '0');
        // With limit 1048576, "1048576" passes because 104857 does not exceed (1048576 - 6) / 10 =
        // 104857, while "1048577" fails because 104857 exceeds 104856.
        if (value > (limit - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

namespace {

// One line of an HTTP header, read byte by byte (the answers are small).
bool ReadLine(platform::ByteStream& stream, Clock::time_point deadline, std::string* line, size_t* budget) {
    // The caller shares budget across lines, so all the header lines of one answer together stay
    // within kMostHeaderBytes. A line ends at LF, and a CR before it is dropped.
    line->clear();
    for (;;) {
        char c;
        // An exhausted budget, a timeout or a closed stream leaves the line unfinished and reports
        // failure.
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
    // One deadline covers writing the request and reading the whole answer, so a peer that
    // trickles bytes is still cut off after patience.
    const auto deadline = Clock::now() + patience;
    auto stream = platform::ConnectTcp(url.host, url.port, patience);
    if (!stream) return std::nullopt;
    // Connection: close lets a body without a length or chunking be read until the peer closes.
    const std::string request = "POST " + url.path + " HTTP/1.1\r\nHost: " + url.host + ":" + std::to_string(url.port) +
                                "\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    if (stream->WriteAll(request.data(), request.size(), deadline) != platform::StreamResult::kOk) return std::nullopt;
    std::string line;
    size_t budget = kMostHeaderBytes;
    // The status code sits at offsets 9 to 11 of "HTTP/1.1 200 OK"; any code other than 200, or a
    // shorter line, gives nothing.
    if (!ReadLine(*stream, deadline, &line, &budget) || line.size() < 12 || line.compare(9, 3, "200") != 0)
        return std::nullopt;
    std::optional<size_t> length;
    bool chunked = false;
    for (;;) {
        if (!ReadLine(*stream, deadline, &line, &budget)) return std::nullopt;
        if (line.empty()) break;
        const std::string lower = AsciiLower(line);
        if (lower.rfind("content-length:", 0) == 0) {
            // Header names are matched in lower case, but the value is taken from the original
            // line after the 15 characters of "content-length:". A malformed or oversized length
            // ends the exchange.
            length = ParseContentLength(line.substr(15), kMostResponseBytes);
            if (!length) return std::nullopt;
        }
        if (lower.rfind("transfer-encoding:", 0) == 0 && lower.find("chunked") != std::string::npos) chunked = true;
    }
    std::string content;
    // Appends n bytes to content, refusing any read that would take the body past
    // kMostResponseBytes; the cap holds across all chunks together.
    auto read = [&](size_t n) {
        if (n > kMostResponseBytes - content.size()) return false;  // a subtraction: it cannot wrap
        const size_t at = content.size();
        content.resize(at + n);
        return stream->ReadExact(content.data() + at, n, deadline) == platform::StreamResult::kOk;
    };
    // Chunked transfer takes precedence over a Content-Length. Each size line gets a fresh header
    // budget, the line ending after each chunk's data is consumed by ReadLine, and a zero size
    // ends the body.
    if (chunked) {
        for (;;) {
            budget = kMostHeaderBytes;
            if (!ReadLine(*stream, deadline, &line, &budget)) return std::nullopt;
            const std::optional<size_t> n = ParseChunkSize(line, kMostResponseBytes);
            if (!n) return std::nullopt;
            if (*n == 0) break;
            if (!read(*n) || !ReadLine(*stream, deadline, &line, &budget)) return std::nullopt;
        }
    } else if (length) {
        if (!read(*length)) return std::nullopt;
    } else {
        // Without a length or chunking, the body runs until the peer closes, the deadline passes
        // or the cap is reached, and whatever has arrived by then is returned.
        char c;
        while (content.size() < kMostResponseBytes && stream->ReadExact(&c, 1, deadline) == platform::StreamResult::kOk)
            content.push_back(c);
    }
    return content;
}

}  // namespace

std::vector<std::string> ElementTexts(const std::string& xml, const std::string& local_name, size_t max_text,
                                      size_t max_texts) {
    // One pass over the message with a stack of the open elements; an element's text is taken
    // when its end tag comes, so every byte is looked at a bounded number of times. Texts come in
    // the order their elements open; a text longer than max_text, an element never closed and
    // the texts after the first max_texts taken are left out.
    struct Open {
        std::string_view name;  // as written, prefix and all
        size_t content;         // where its content starts
        size_t slot;            // its place in `found`, or npos when it is not one of ours
    };
    std::vector<Open> open;
    std::vector<std::optional<std::string>> found;  // a place for each of ours opened, in order
    size_t taken = 0;
    auto local = [](std::string_view name) {
        const size_t colon = name.find(':');
        return colon == std::string_view::npos ? name : name.substr(colon + 1);
    };
    const std::string_view text(xml);
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        // Declarations, comments and CDATA sections start with "<?" or "<!" and open no element.
        if (at + 1 < text.size() && (text[at + 1] == '?' || text[at + 1] == '!')) continue;
        const bool closing = at + 1 < text.size() && text[at + 1] == '/';
        const size_t name_start = at + (closing ? 2 : 1);
        // A name ends at a blank, "/" or ">", so in "<x/>" the name is "x".
        const size_t name_end = text.find_first_of(" \t\r\n/>", name_start);
        if (name_end == std::string_view::npos) break;
        const size_t tag_end = text.find('>', name_end);
        if (tag_end == std::string_view::npos) break;
        const std::string_view name = text.substr(name_start, name_end - name_start);
        if (name.empty()) continue;
        if (closing) {
            // Closes the innermost open element of that name; those opened inside it and never
            // closed are dropped with it.
            size_t i = open.size();
            while (i > 0 && open[i - 1].name != name) --i;
            // Names are compared as written, prefix included, so "</b:X>" does not close "<a:X>";
            // an end tag with no open match is ignored.
            if (i > 0) {
                const Open& e = open[i - 1];
                // For "<a:Address>urn:x</a:Address>" the content runs from after the first ">" to
                // the "<" of the end tag, giving "urn:x". An outer text of ours keeps any inner
                // element's tags as written.
                if (e.slot != std::string::npos && at - e.content <= max_text && taken < max_texts) {
                    found[e.slot] = Unescaped(std::string(text.substr(e.content, at - e.content)));
                    ++taken;
                }
                open.resize(i - 1);
            }
        } else {
            const bool ours = local(name) == local_name;
            if (text[tag_end - 1] == '/') {  // an empty element
                // An empty element such as "<wsd:Types/>" yields an empty text at once, counted
                // against max_texts like any other.
                if (ours && taken < max_texts) {
                    found.emplace_back(std::string());
                    ++taken;
                }
            } else {
                // The slot is reserved when the element opens, which keeps texts in opening order
                // even though inner elements close first; a slot never filled is skipped at the
                // end.
                if (ours) found.emplace_back();
                open.push_back({name, tag_end + 1, ours ? found.size() - 1 : std::string::npos});
            }
        }
        // The next search starts after this tag's ">".
        at = tag_end;
    }
    std::vector<std::string> texts;
    for (auto& f : found)
        if (f) texts.push_back(std::move(*f));
    return texts;
}

// Asks every responder of type pub:Computer on the discovery address. Answers repeat the MessageID
// in RelatesTo, which DiscoverComputers uses to tell its answers apart.
std::string ProbeMessage(const std::string& message_id) {
    return std::string(kEnvelopeStart) +
           "<soap:Header><wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
           "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>"
           "<wsa:MessageID>" +
           message_id +
           "</wsa:MessageID></soap:Header>"
           "<soap:Body><wsd:Probe><wsd:Types>pub:Computer</wsd:Types></wsd:Probe></soap:Body></soap:Envelope>";
}

// Addressed to the endpoint reference from a ProbeMatch; the anonymous ReplyTo asks for the answer
// in the HTTP response itself.
std::string GetMessage(const std::string& endpoint, const std::string& message_id) {
    return std::string(kEnvelopeStart) + "<soap:Header><wsa:To>" + endpoint +
           "</wsa:To><wsa:Action>http://schemas.xmlsoap.org/ws/2004/09/transfer/Get</wsa:Action>"
           "<wsa:MessageID>" +
           message_id +
           "</wsa:MessageID><wsa:ReplyTo><wsa:Address>"
           "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:Address></wsa:ReplyTo>"
           "</soap:Header><soap:Body/></soap:Envelope>";
}

// Each ProbeMatch gives its first Address as the endpoint and up to four XAddrs lists, split on
// blanks, as transports; a match whose Address is missing or blank is skipped. At most
// kMostComputers matches of up to kMostMatchBytes each are read from one message.
std::vector<ProbeMatch> ParseProbeMatches(const std::string& xml) {
    std::vector<ProbeMatch> matches;
    for (const std::string& match : ElementTexts(xml, "ProbeMatch", kMostMatchBytes, kMostComputers)) {
        ProbeMatch m;
        const auto addresses = ElementTexts(match, "Address", kMostAddressBytes, 1);
        if (addresses.empty()) continue;
        m.endpoint = TrimBlanks(addresses[0]);
        for (const std::string& list : ElementTexts(match, "XAddrs", kMostAddressBytes, 4))
            for (std::string& address : SplitWords(list, " \t\r\n")) m.transport.push_back(std::move(address));
        if (!m.endpoint.empty()) matches.push_back(m);
    }
    return matches;
}

std::optional<std::pair<std::string, std::string>> ParseComputer(const std::string& xml) {
    // "PC1/Domain:CORP" gives ("PC1", "CORP"), while "PC1" alone or "PC1/Domain:" gives ("PC1",
    // "WORKGROUP"). The first of up to four Computer texts that yields a name is used.
    for (const std::string& text : ElementTexts(xml, "Computer", kMostComputerBytes, 4)) {
        if (text.find('<') != std::string::npos) continue;  // markup, not a name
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

std::vector<DiscoveredComputer> DiscoverComputers(const DiscoveryOptions& options, size_t* left_out) {
    std::vector<DiscoveredComputer> found;
    auto socket = platform::DatagramSocket::Open();
    if (!socket) return found;
    std::vector<std::string> interfaces = options.interfaces;
    // Only groups starting 239. or 224. count as multicast; any other address is sent to without
    // choosing an interface.
    const bool multicast = options.group.rfind("239.", 0) == 0 || options.group.rfind("224.", 0) == 0;
    if (interfaces.empty() && multicast)
        for (const auto& i : SelectInterfaces(platform::NetworkInterfaces(), ReadSystemNameServiceConfig()))
            interfaces.push_back(i.address);
    // An empty interface lets the system route the probe.
    if (interfaces.empty()) interfaces.emplace_back();  // the route's own interface
    // Both rounds send the same probe, so answers to either carry the same RelatesTo.
    const std::string probe_id = MessageId();
    const std::string probe_text = ProbeMessage(probe_id);
    const std::vector<uint8_t> probe(probe_text.begin(), probe_text.end());
    const auto end = Clock::now() + options.answer_window;
    // Sent twice, a moment apart: a datagram may be lost.
    std::map<std::string, std::pair<ProbeMatch, std::string>> matches;  // endpoint -> match, sender
    size_t dropped = 0;
    for (int round = 0; round < 2; ++round) {
        for (const std::string& via : interfaces) socket->SendTo(options.group, options.port, probe, multicast ? via : "");
        // The first round waits at most 300 ms, or less when the window is shorter; the second
        // waits out the rest of the window.
        const auto round_end = round == 0 ? std::min(end, Clock::now() + std::chrono::milliseconds(300)) : end;
        // The window ends at its deadline, however many answers are still queued; only answers
        // to our probe count, and only so many computers.
        while (Clock::now() < round_end) {
            auto d = socket->Receive(round_end);
            // No datagram before the round's end, or a receive error, ends the round.
            if (!d) break;
            const std::string text(d->bytes.begin(), d->bytes.end());
            const auto relates = ElementTexts(text, "RelatesTo", kMostAddressBytes, 1);
            if (relates.empty() || TrimBlanks(relates[0]) != probe_id) continue;
            for (const ProbeMatch& m : ParseProbeMatches(text)) {
                // Once kMostComputers endpoints are kept, each match for a new endpoint is counted
                // in dropped instead. A repeat of a kept endpoint passes the check, but emplace
                // leaves its first match and sender in place.
                if (matches.size() >= kMostComputers && !matches.count(m.endpoint)) {
                    ++dropped;
                    continue;
                }
                matches.emplace(m.endpoint, std::make_pair(m, d->from));
            }
        }
    }
    if (left_out) *left_out = dropped;
    const auto budget_end = Clock::now() + options.metadata_budget;
    std::set<std::string> addresses;
    // Walked in endpoint order. The address is the host of the first transport URL with an IPv4
    // host, else the sender of the answer; a later endpoint at an address already listed is
    // skipped.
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
        // Each Get is allowed the smaller of metadata_deadline and what is left of
        // metadata_budget. With 2000 and 8000 ms, four computers that never answer use up the
        // budget, and those after them are named by address without a request.
        if (url && Clock::now() < budget_end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budget_end - Clock::now());
            if (auto answer = PostSoap(*url, GetMessage(endpoint, MessageId()), std::min(left, options.metadata_deadline)))
                if (auto named = ParseComputer(*answer)) std::tie(computer.name, computer.group) = *named;
        }
        // A computer that got no name from metadata is listed under its address in WORKGROUP.
        if (computer.name.empty()) computer.name = computer.address, computer.group = "WORKGROUP";
        found.push_back(computer);
    }
    std::sort(found.begin(), found.end(), [](const DiscoveredComputer& a, const DiscoveredComputer& b) {
        return std::tie(a.group, a.name) < std::tie(b.group, b.name);
    });
    return found;
}

DiscoveredNetwork::DiscoveredNetwork(NetEnumerator& shares, Discover discover, std::chrono::milliseconds share_budget)
    : shares_(shares), discover_(std::move(discover)), share_budget_(share_budget) {}

// A null container runs discover_ afresh, replacing the computers and restarting the share bound,
// and lists each group once in order of first appearance. Deeper containers read the computers of
// the last discovery, so they fail with -1 before one has run.
int DiscoveredNetwork::Open(const NetResource* container) {
    std::vector<NetResource> entries;
    if (!container) {
        Discovery found = discover_();
        computers_ = std::move(found.computers);
        left_out_ = found.left_out;
        shares_until_ = Clock::now() + share_budget_;
        std::set<std::string> groups;
        for (const auto& c : *computers_)
            if (groups.insert(c.group).second) entries.push_back(NetResource{0, 1, 2, std::nullopt, c.group});
    } else if (!computers_ || !container->remote_name) {
        return -1;
    } else if (container->display_type == 1) {
        for (const auto& c : *computers_)
            if (c.group == *container->remote_name) entries.push_back(NetResource{0, 2, 2, std::nullopt, "\\\\" + c.name});
    } else if (container->display_type == 2) {
        // A container of display type 2 is the computer whose "\\NAME" equals its remote name.
        auto it = std::find_if(computers_->begin(), computers_->end(),
                               [&](const DiscoveredComputer& c) { return "\\\\" + c.name == *container->remote_name; });
        if (it == computers_->end()) return -1;
        const std::string by_address = "\\\\" + it->address, by_name = "\\\\" + it->name;
        if (Clock::now() >= shares_until_) return -1;  // the listing's bound has passed
        const NetResource server{0, 2, 2, std::nullopt, by_address};
        const int e = shares_.Open(&server);
        if (e < 0) return -1;
        std::vector<NetResource> batch;
        // Batches are gathered until NextBatch returns anything but 0, whether the end or an
        // error, and the share enumeration is then closed.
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
    // Each successful Open stores its whole list under a new id, to be handed out later in one
    // batch.
    const int id = next_id_++;
    open_[id] = std::move(entries);
    delivered_[id] = false;
    return id;
}

int DiscoveredNetwork::NextBatch(int enumeration, std::vector<NetResource>* batch) {
    auto it = open_.find(enumeration);
    if (it == open_.end()) return 6;  // ERROR_INVALID_HANDLE
    // The whole list goes out in one batch on the first call; later calls, or an empty list, give
    // kResultNoMoreItems. The list stays stored until Close.
    if (delivered_[enumeration] || it->second.empty()) return kResultNoMoreItems;
    *batch = it->second;
    delivered_[enumeration] = true;
    return 0;
}

std::string DiscoveredNetwork::Notice() {
    // Empty when the last discovery left nobody out; otherwise the text carries kMostComputers and
    // the count left out.
    if (left_out_ == 0) return {};
    return "A\xC4\x9F" "da \xC3\xA7ok say\xC4\xB1" "da bilgisayar cevap verdi: ilk " + std::to_string(kMostComputers) +
           " bilgisayar listelendi, " + std::to_string(left_out_) + " tanesi listelenmedi.";
}

// True only when the id was open.
bool DiscoveredNetwork::Close(int enumeration) {
    delivered_.erase(enumeration);
    return open_.erase(enumeration) == 1;
}

}  // namespace qv::net
