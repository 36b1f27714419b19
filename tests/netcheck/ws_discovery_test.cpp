// The computers of a network without browsing: WS-Discovery's messages, the metadata's computer
// name, the discovered computers as a neighbourhood, and a probe and metadata request answered
// over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "netcheck/ws_discovery.h"
#include "platform/byte_stream.h"
#include "platform/datagram.h"

namespace qv::test {
namespace {

using namespace net;
using Clock = std::chrono::steady_clock;

// Holds two matches: the first has an Address padded with spaces and two XAddrs separated by a
// space, and the second has an Address but no XAddrs. The first test parses it whole and cut short
// at several lengths.
const char kProbeMatches[] =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
    "<s:Header><a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action></s:Header><s:Body>"
    "<d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address> urn:uuid:1 </a:Address></a:EndpointReference>"
    "<d:Types>pub:Computer</d:Types><d:XAddrs>http://[fe80::1]:5357/x http://10.0.0.5:5357/1/</d:XAddrs></d:ProbeMatch>"
    "<d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:2</a:Address></a:EndpointReference></d:ProbeMatch>"
    "</d:ProbeMatches></s:Body></s:Envelope>";

// The parser is expected to trim the padded Address to "urn:uuid:1". It splits XAddrs on
// whitespace into transports, keeping their order, and leaves transport empty when a match has no
// XAddrs.
TEST(WsDiscovery, ProbeMatchesGiveEndpointsAndTransportAddresses) {
    const auto matches = ParseProbeMatches(kProbeMatches);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].endpoint, "urn:uuid:1");
    EXPECT_EQ(matches[0].transport, (std::vector<std::string>{"http://[fe80::1]:5357/x", "http://10.0.0.5:5357/1/"}));
    EXPECT_EQ(matches[1].endpoint, "urn:uuid:2");
    EXPECT_TRUE(matches[1].transport.empty());
    // Damaged answers give fewer matches, never a wrong one.
    for (size_t cut : {size_t{40}, size_t{300}, sizeof kProbeMatches / 2, sizeof kProbeMatches - 60})
        for (const auto& m : ParseProbeMatches(std::string(kProbeMatches, cut))) EXPECT_EQ(m.endpoint, "urn:uuid:1");
    // Input that is not well-formed markup gives no match at all, rather than a partial one.
    EXPECT_TRUE(ParseProbeMatches("<<<>>></").empty());
    // ProbeMessage puts the id it is given into the MessageID, so an answer can be tied to this
    // probe through its RelatesTo.
    EXPECT_NE(ProbeMessage("urn:uuid:9").find("<wsa:MessageID>urn:uuid:9</wsa:MessageID>"), std::string::npos);
    EXPECT_NE(ProbeMessage("urn:uuid:9").find("<wsd:Types>pub:Computer</wsd:Types>"), std::string::npos);
}

// The Computer element is found whatever its prefix, or with none, inside a larger document. The
// name is the text before '/' and the group follows "Workgroup:" or "Domain:". Whitespace is
// trimmed, "&amp;" becomes '&', and an empty or missing group falls back to "WORKGROUP".
TEST(WsDiscovery, TheMetadataNamesTheComputerAndItsGroup) {
    const struct {
        const char* metadata;
        const char* name;
        const char* group;
    } cases[] = {
        {"<pub:Computer>PC7/Workgroup:OKUL</pub:Computer>", "PC7", "OKUL"},
        {"<x:Computer>SRV/Domain:okul.local</x:Computer>", "SRV", "okul.local"},
        {"<Computer> LAB3 </Computer>", "LAB3", "WORKGROUP"},
        {"<pub:Computer>A&amp;B/Workgroup:</pub:Computer>", "A&B", "WORKGROUP"},
    };
    for (const auto& c : cases) {
        // Each case is wrapped in <m>…</m>, so the element must be found inside a document rather
        // than as the whole input.
        const auto named = ParseComputer(std::string("<m>") + c.metadata + "</m>");
        ASSERT_TRUE(named) << c.metadata;
        EXPECT_EQ(named->first, c.name);
        EXPECT_EQ(named->second, c.group);
    }
    // No name is given for empty input, an empty name before '/', an element never closed, or an
    // element whose name only starts with Computer.
    for (const char* none : {"", "<pub:Computer>/Workgroup:X</pub:Computer>", "<pub:Computer>PC7", "<Computers>PC</Computers>"})
        EXPECT_FALSE(ParseComputer(none)) << none;
}

// A share source that lists one share and one printer of the computer it is asked for.
struct SharesByAddress final : NetEnumerator {
    // Records the remote name of each container Open accepted, so a test can see whether shares
    // were asked by name or by address.
    std::vector<std::string> asked;
    // Maps each enumeration id to the batch not yet handed out. The id is the map's size at Open,
    // so ids run 0, 1, 2 and so on.
    std::map<int, std::vector<NetResource>> open;
    int Open(const NetResource* c) override {
        if (!c || c->display_type != 2 || !c->remote_name) return -1;
        asked.push_back(*c->remote_name);
        const int id = static_cast<int>(open.size());
        open[id] = {NetResource{1, 3, 0, std::nullopt, *c->remote_name + "\\ders"},
                    NetResource{2, 3, 0, std::nullopt, *c->remote_name + "\\laser"}};
        return id;
    }
    // The first call hands over the whole batch and the next returns kResultNoMoreItems. The clear
    // after the move makes sure the entry is empty, whatever the move left in it.
    int NextBatch(int e, std::vector<NetResource>* batch) override {
        if (open[e].empty()) return kResultNoMoreItems;
        *batch = std::move(open[e]);
        open[e].clear();
        return 0;
    }
    // Nothing is held per enumeration beyond the map entry, so closing always succeeds.
    bool Close(int) override { return true; }
};

// A network source that finds nothing (browsing is off).
struct NoBrowsing final : NetEnumerator {
    // Open fails even for the root, so a walk of this network finds no computer at all.
    int Open(const NetResource*) override { return -1; }
    int NextBatch(int, std::vector<NetResource>*) override { return kResultNoMoreItems; }
    bool Close(int) override { return true; }
};

// Discards the busy state and every message, for tests that check only the listing.
struct Quiet final : ListingUi {
    void ShowBusy(bool) override {}
    void ShowMessage(const std::string&) override {}
};

// Browsing finds nothing, so the listing must fall back to the two computers that discovery
// returns and read each one's shares.
TEST(WsDiscovery, AWalkThatFindsNoComputerListsTheDiscoveredOnesWithTheirShares) {
    SharesByAddress shares;
    DiscoveredNetwork discovered(shares, [] {
        return std::vector<DiscoveredComputer>{{"PC1", "OKUL", "10.0.0.1"}, {"PC2", "OKUL", "10.0.0.2"}};
    });
    NoBrowsing browsing;
    NetListing listing;
    Quiet ui;
    // The walk of the browsing source comes first. Discovery is passed as the source used when
    // that walk finds no computer.
    listing.Refresh(browsing, ui, &discovered);
    ASSERT_EQ(listing.tree().size(), 2u);
    EXPECT_EQ(listing.tree()[0].text, "\\\\PC1");
    // Both resources reach the records below, but the test expects only one child under the
    // computer in the tree.
    ASSERT_EQ(listing.tree()[0].children.size(), 1u);
    EXPECT_EQ(listing.tree()[0].children[0].text, "\\\\PC1\\ders");
    // Shares are asked at "\\\\" plus the discovered address, not plus the name, while the tree
    // and records show the name.
    EXPECT_EQ(shares.asked, (std::vector<std::string>{"\\\\10.0.0.1", "\\\\10.0.0.2"})) << "shares are read by address";
    // The group's Domain record comes once. Each Server record is followed by its own shares, in
    // the order discovery gave the computers.
    const std::vector<std::string> records = {
        "Domain   : A\xC4\x9F" "daki Ad\xC4\xB1 = OKUL",
        "Server   : A\xC4\x9F" "daki Ad\xC4\xB1 = \\\\PC1",
        "Disk    : share  : A\xC4\x9F" "daki Ad\xC4\xB1 = \\\\PC1\\ders",
        "Printer : share  : A\xC4\x9F" "daki Ad\xC4\xB1 = \\\\PC1\\laser",
        "Server   : A\xC4\x9F" "daki Ad\xC4\xB1 = \\\\PC2",
        "Disk    : share  : A\xC4\x9F" "daki Ad\xC4\xB1 = \\\\PC2\\ders",
        "Printer : share  : A\xC4\x9F" "daki Ad\xC4\xB1 = \\\\PC2\\laser",
    };
    EXPECT_EQ(listing.record_lines(), records);
}

// When the walk itself finds a computer, the discovery callback must never run; the counter stays
// 0.
TEST(WsDiscovery, AWalkThatFindsAComputerDoesNotProbe) {
    SharesByAddress shares;
    int discoveries = 0;
    DiscoveredNetwork discovered(shares, [&] {
        ++discoveries;
        return std::vector<DiscoveredComputer>{};
    });
    struct OneComputer final : NetEnumerator {
        bool done = false;
        // The root (null) opens as id 0, and any container fails, so SRV is listed without shares.
        int Open(const NetResource* c) override { return c ? -1 : 0; }
        // One batch holding a single server resource, then the end of the enumeration.
        int NextBatch(int, std::vector<NetResource>* b) override {
            if (done) return kResultNoMoreItems;
            done = true;
            *b = {NetResource{0, 2, 0, std::nullopt, "\\\\SRV"}};
            return 0;
        }
        bool Close(int) override { return true; }
    } network;
    NetListing listing;
    Quiet ui;
    listing.Refresh(network, ui, &discovered);
    EXPECT_EQ(listing.tree().size(), 1u);
    EXPECT_EQ(discoveries, 0);
}

// A computer answering the probe on a loopback port and its metadata over HTTP on another.
TEST(WsDiscovery, AProbeAndAMetadataRequestAreAnsweredOverTheNetwork) {
    // The socket plays the computer's discovery port; its port() is handed to the options below as
    // the probe's target.
    auto udp = platform::DatagramSocket::Open();
    // Port 0 lets the system choose a free port, which is read back through port() to build the
    // transport address.
    auto http = platform::StreamListener::ListenLoopback(0);
    ASSERT_TRUE(udp && http);
    const std::string xaddr = "http://127.0.0.1:" + std::to_string(http->port()) + "/meta";
    // The thread is stopped only after DiscoverComputers returns. request is written by the thread
    // and read only after join, which orders the two.
    std::atomic<bool> stop{false};
    std::string request;
    std::thread computer([&] {
        while (!stop) {
            // The 50 ms wait lets the loop see stop and also poll the HTTP listener between
            // datagrams.
            if (auto d = udp->Receive(Clock::now() + std::chrono::milliseconds(50))) {
                const std::string probe(d->bytes.begin(), d->bytes.end());
                if (probe.find("discovery/Probe<") == std::string::npos) continue;
                // The probe's MessageID is echoed in RelatesTo. at(0) throws if the probe has
                // none.
                const std::string id = ElementTexts(probe, "MessageID").at(0);
                // One answer to another probe first: it is not taken.
                const std::string foreign = "<a:RelatesTo>urn:uuid:someone-else</a:RelatesTo><d:ProbeMatch><a:Address>"
                                            "urn:uuid:other</a:Address></d:ProbeMatch>";
                // The foreign answer arrives first with another RelatesTo; found.size() of 1 below
                // shows it is not counted.
                udp->SendTo(d->from, d->from_port, std::vector<uint8_t>(foreign.begin(), foreign.end()));
                const std::string answer = "<a:RelatesTo>" + id +
                                           "</a:RelatesTo><d:ProbeMatch><a:Address>urn:uuid:pc</a:Address><d:XAddrs>" +
                                           xaddr + "</d:XAddrs></d:ProbeMatch>";
                udp->SendTo(d->from, d->from_port, std::vector<uint8_t>(answer.begin(), answer.end()));
            }
            // Accepting waits only 10 ms, so the loop goes back to the datagram socket quickly.
            if (auto c = http->Accept(std::chrono::milliseconds(10))) {
                char byte;
                // Reads one byte at a time until the envelope's closing tag is seen, or a read
                // fails or passes its two-second deadline.
                while (request.find("</soap:Envelope>") == std::string::npos &&
                       c->ReadExact(&byte, 1, Clock::now() + std::chrono::seconds(2)) == platform::StreamResult::kOk)
                    request.push_back(byte);
                const std::string body = "<x><pub:Computer>LAB7/Workgroup:OKUL</pub:Computer></x>";
                // The reply is chunked to check that the client decodes chunks. The 55-byte body
                // gives the size line "37\r\n", and a zero-size chunk ends the body.
                const std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + [&] {
                    char size[16];
                    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
                    return std::string(size);
                }() + body + "\r\n0\r\n\r\n";
                c->WriteAll(reply.data(), reply.size(), Clock::now() + std::chrono::seconds(2));
            }
        }
    });
    DiscoveryOptions options;
    // Sending the probe to the loopback address rather than a multicast group reaches the thread's
    // socket directly.
    options.group = "127.0.0.1";
    options.port = udp->port();
    options.answer_window = std::chrono::milliseconds(800);
    const auto found = DiscoverComputers(options);
    stop = true;
    computer.join();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "LAB7");
    EXPECT_EQ(found[0].group, "OKUL");
    EXPECT_EQ(found[0].address, "127.0.0.1");
    EXPECT_NE(request.find("POST /meta HTTP/1.1\r\n"), std::string::npos);
    // The metadata request must be addressed to the endpoint taken from the ProbeMatch, not to the
    // transport URL.
    EXPECT_NE(request.find("<wsa:To>urn:uuid:pc</wsa:To>"), std::string::npos);
    EXPECT_NE(request.find("transfer/Get"), std::string::npos);
}

// A flood of answers: the window ends at its deadline whatever still arrives, and no more than
// kMostComputers are taken from it.
TEST(WsDiscovery, AFloodOfAnswersEndsWithTheWindowAndIsCapped) {
    auto udp = platform::DatagramSocket::Open();
    ASSERT_TRUE(udp);
    std::atomic<bool> stop{false};
    // Waits for the first probe, then sends answers without pause until stopped. Each carries 20
    // matches, with addresses made unique by n and k, so new endpoints never run out.
    std::thread flood([&] {
        std::string id;
        std::string from;
        uint16_t from_port = 0;
        for (int n = 0; !stop; ++n) {
            if (id.empty()) {
                auto d = udp->Receive(Clock::now() + std::chrono::milliseconds(50));
                if (!d) continue;
                const std::string probe(d->bytes.begin(), d->bytes.end());
                // Only the first probe is kept: later datagrams all relate to its id and go to its
                // sender.
                id = ElementTexts(probe, "MessageID").at(0);
                from = d->from, from_port = d->from_port;
            }
            std::string answer = "<a:RelatesTo>" + id + "</a:RelatesTo>";
            for (int k = 0; k < 20; ++k)
                answer += "<d:ProbeMatch><a:Address>urn:uuid:" + std::to_string(n) + "-" + std::to_string(k) +
                          "</a:Address></d:ProbeMatch>";
            udp->SendTo(from, from_port, std::vector<uint8_t>(answer.begin(), answer.end()));
        }
    });
    DiscoveryOptions options;
    options.group = "127.0.0.1";
    options.port = udp->port();
    options.answer_window = std::chrono::milliseconds(500);
    const auto t0 = Clock::now();
    size_t left_out = 0;
    // left_out receives how many answering computers were not taken.
    const auto found = DiscoverComputers(options, &left_out);
    const auto took = Clock::now() - t0;
    stop = true;
    flood.join();
    // The window is 500 ms, and 2000 ms leaves slack while still failing if the flood kept
    // discovery running.
    EXPECT_LT(took, std::chrono::milliseconds(2000)) << "the window ended at its deadline";
    EXPECT_LE(found.size(), kMostComputers);
    EXPECT_GT(left_out, 0u) << "the flood held more than the computers taken";
}

// The shares are asked within the listing's bound; computers after it are listed without them.
TEST(WsDiscovery, TheSharesAreAskedWithinTheListingsBound) {
    struct SlowShares final : NetEnumerator {
        int asked = 0;
        int Open(const NetResource*) override {
            ++asked;
            // Each share request takes 60 ms and then fails, so time spent grows with each
            // computer asked.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));  // a computer slow to answer
            return -1;
        }
        int NextBatch(int, std::vector<NetResource>*) override { return kResultNoMoreItems; }
        bool Close(int) override { return true; }
    } shares;
    std::vector<DiscoveredComputer> many;
    for (int i = 0; i < 50; ++i) many.push_back({"PC" + std::to_string(i), "OKUL", "10.0.0." + std::to_string(i + 1)});
    // The third argument bounds the time spent asking shares at 200 ms.
    DiscoveredNetwork discovered(shares, [&] { return Discovery(many); }, std::chrono::milliseconds(200));
    struct Nothing final : NetEnumerator {
        int Open(const NetResource*) override { return -1; }
        int NextBatch(int, std::vector<NetResource>*) override { return kResultNoMoreItems; }
        bool Close(int) override { return true; }
    } network;
    struct Quiet final : ListingUi {
        void ShowBusy(bool) override {}
        void ShowMessage(const std::string&) override {}
    } ui;
    NetListing listing;
    const auto t0 = Clock::now();
    listing.Refresh(network, ui, &discovered);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000)) << "50 computers at 60 ms each: 3 s unbounded";
    // At 60 ms a request, about four fit in 200 ms; the limit of 10 leaves room for scheduling
    // delays.
    EXPECT_LT(shares.asked, 10);
    EXPECT_EQ(listing.tree().size(), 50u) << "every computer is listed, the late ones without shares";
}

// The listing tells the user when more computers answered than it lists.
TEST(WsDiscovery, ComputersLeftOutAreToldInAMessage) {
    struct Nothing final : NetEnumerator {
        int Open(const NetResource*) override { return -1; }
        int NextBatch(int, std::vector<NetResource>*) override { return kResultNoMoreItems; }
        bool Close(int) override { return true; }
    };
    Nothing shares;
    struct Messages final : ListingUi {
        std::vector<std::string> shown;
        void ShowBusy(bool) override {}
        void ShowMessage(const std::string& text) override { shown.push_back(text); }
    };
    // With no computer left out no message is shown. With 1234 left out exactly one message is
    // shown, and it carries that count.
    for (const size_t more : {size_t{0}, size_t{1234}}) {
        DiscoveredNetwork discovered(shares, [more] {
            // The second argument of Discovery is the number of answering computers left out.
            return Discovery({{"LAB1", "OKUL", "10.0.0.1"}}, more);
        });
        Nothing network;  // a walk from the root that finds no computer
        NetListing listing;
        Messages ui;
        listing.Refresh(network, ui, &discovered);
        if (more == 0) {
            EXPECT_TRUE(ui.shown.empty());
        } else {
            ASSERT_EQ(ui.shown.size(), 1u);
            EXPECT_EQ(ui.shown[0], "A\xC4\x9F" "da \xC3\xA7ok say\xC4\xB1" "da bilgisayar cevap verdi: ilk 256 bilgisayar "
                                   "listelendi, 1234 tanesi listelenmedi.");
        }
    }
}

// Hostile nesting costs time and memory in proportion to the message: the scan is one pass.
TEST(WsDiscovery, DeeplyNestedAnswersAreScannedInOnePass) {
    std::string computers, matches;
    // 40000 nested opening tags around one name. A scan that went back over them for each tag
    // would take time in proportion to the square of that count.
    for (int i = 0; i < 40000; ++i) computers += "<pub:Computer>";
    computers += "LAB/Workgroup:G";
    for (int i = 0; i < 40000; ++i) computers += "</pub:Computer>";
    for (int i = 0; i < 4000; ++i) matches += "<d:ProbeMatch>";
    matches += "<a:Address>urn:uuid:deep</a:Address>";
    for (int i = 0; i < 4000; ++i) matches += "</d:ProbeMatch>";
    const auto t0 = Clock::now();
    const auto named = ParseComputer(computers);
    const auto found = ParseProbeMatches(matches);
    // The failure message prints the combined input size in bytes.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2)) << computers.size() + matches.size() << " bytes";
    ASSERT_TRUE(named);
    // The innermost text is taken as the computer, even though it is nested many levels deep.
    EXPECT_EQ(named->first, "LAB");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].endpoint, "urn:uuid:deep");
    EXPECT_LE(found.size(), kMostComputers);
    // A name longer than any computer's is no name.
    EXPECT_FALSE(ParseComputer("<pub:Computer>" + std::string(600, 'A') + "</pub:Computer>"));
}

TEST(WsDiscovery, HttpSizesFromAPeerAreBoundedBeforeTheyCanWrap) {
    const struct {
        const char* line;
        std::optional<size_t> size;
    } chunks[] = {
        {"14", 20},          {"14;name=value", 20}, {"0", 0},   {"fffff", 0xFFFFF}, {"100001", std::nullopt},
        {"ffffffffffffffec", std::nullopt},         {"ffffffec", std::nullopt},         {"", std::nullopt},
        {"zz", std::nullopt}, {"-1", std::nullopt},
    };
    // Sizes are hex, and a ';' extension is ignored. The limit is 1 << 20 (1048576): "fffff"
    // (1048575) passes and "100001" (1048577) does not. Values that would wrap 64- or 32-bit
    // arithmetic, an empty line, non-hex text and a sign are all refused.
    for (const auto& c : chunks) EXPECT_EQ(ParseChunkSize(c.line, 1 << 20), c.size) << c.line;
    // Content-Length is decimal. A leading space is accepted, and a value exactly at the limit
    // passes.
    EXPECT_EQ(ParseContentLength(" 1048576", 1 << 20), size_t{1} << 20);
    EXPECT_EQ(ParseContentLength("1048577", 1 << 20), std::nullopt);
    // The largest 64-bit value is refused rather than wrapped; trailing non-digits are refused
    // too.
    EXPECT_EQ(ParseContentLength("18446744073709551615", 1 << 20), std::nullopt);
    EXPECT_EQ(ParseContentLength("12x", 1 << 20), std::nullopt);
}

TEST(WsDiscovery, WhenNothingAnswersTheProbeEndsWithItsWindow) {
    // This socket is never read, so no answer ever comes and only the window ends discovery.
    auto silent = platform::DatagramSocket::Open();
    DiscoveryOptions options;
    options.group = "127.0.0.1";
    options.port = silent->port();
    options.answer_window = std::chrono::milliseconds(500);
    const auto t0 = Clock::now();
    EXPECT_TRUE(DiscoverComputers(options).empty());
    // 1500 ms gives the 500 ms window slack but fails if discovery waits past it.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace qv::test
