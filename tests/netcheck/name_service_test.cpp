// Names that only the network's name service knows: the query and answer packets, where the
// client configuration says to ask, and the resolver that the check and the server listing use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "netcheck/local_system.h"
#include "netcheck/name_service.h"
#include "platform/datagram.h"

namespace qv::test {
namespace {

using namespace net;
using Clock = std::chrono::steady_clock;

// A positive answer to query `id` with one address, as a name server sends it.
std::vector<uint8_t> Answer(uint16_t id, std::vector<uint8_t> address, uint8_t rcode = 0) {
    // The id goes in big-endian as the first two bytes. rcode becomes the fourth byte, so a
    // nonzero value makes a negative answer. The counts that follow give no question and one
    // answer record.
    std::vector<uint8_t> p = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x85, rcode, 0, 0, 0, 1, 0, 0, 0, 0};
    // The name is 32 'A' letters after its length byte, not any queried name. Since such an answer
    // still yields an address, only the id ties an answer to its query.
    p.push_back(32);
    for (int i = 0; i < 32; ++i) p.push_back('A');
    p.push_back(0);
    for (uint8_t b : {0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x0E, 0x10, 0x00, 0x06, 0x00, 0x00}) p.push_back(b);
    p.insert(p.end(), address.begin(), address.end());
    return p;
}

TEST(NameQuery, TheNameIsEncodedAsTheNameServiceReadsIt) {
    // The example of the protocol's own description: "FRED" padded with blanks.
    const auto q = NameQueryPacket(0x1234, "fred", 0x20, true);
    ASSERT_TRUE(q);
    // 12 header bytes + 1 length byte + 32 encoded letters + 1 terminating zero + 4 trailing bytes
    // = 50.
    ASSERT_EQ(q->size(), 50u);
    EXPECT_EQ((std::vector<uint8_t>(q->begin(), q->begin() + 12)),
              (std::vector<uint8_t>{0x12, 0x34, 0x01, 0x10, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(q->begin() + 13, q->begin() + 45), "EGFCEFEECACACACACACACACACACACACA");
    // Bytes 45..49 are the zero that ends the name and the four bytes after it.
    EXPECT_EQ((std::vector<uint8_t>(q->begin() + 45, q->end())), (std::vector<uint8_t>{0, 0, 0x20, 0, 1}));
    EXPECT_EQ((*NameQueryPacket(1, "x", 0x20, false))[3], 0x00) << "a unicast query has no broadcast bit";
    // An empty name, one of 16 characters and a dotted name all give no packet, so a name of 1 to
    // 15 characters without dots is what is encoded.
    for (const char* bad : {"", "SIXTEEN-LETTERS!", "host.example.org"}) EXPECT_FALSE(NameQueryPacket(1, bad, 0, true)) << bad;
}

TEST(NameQuery, OnlyAWellFormedPositiveAnswerToTheQueryGivesAnAddress) {
    EXPECT_EQ(AddressInNameAnswer(Answer(7, {10, 1, 2, 3}), 7), "10.1.2.3");
    const auto good = Answer(7, {10, 1, 2, 3});
    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
    } cases[] = {
        {"another query's answer", Answer(8, {10, 1, 2, 3})},
        {"a negative answer", Answer(7, {10, 1, 2, 3}, 3)},
        {"a query, not an answer", *NameQueryPacket(7, "X", 0x20, true)},
        {"cut inside the address", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"cut inside the name", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"a header alone", std::vector<uint8_t>(good.begin(), good.begin() + 12)},
        {"nothing", {}},
        {"the address 0.0.0.0", Answer(7, {0, 0, 0, 0})},
        {"the address 255.255.255.255", Answer(7, {255, 255, 255, 255})},
    };
    for (const auto& c : cases) EXPECT_FALSE(AddressInNameAnswer(c.packet, 7)) << c.what;
    auto looping = good;  // a name pointer past the end
    // 0xC0 turns byte 12 into a pointer whose second byte is the next 'A' (0x41). It points to
    // offset 65 of a packet cut to 14 bytes, and must be rejected without reading past the end.
    looping[12] = 0xC0;
    looping.resize(14);
    EXPECT_FALSE(AddressInNameAnswer(looping, 7));
}

TEST(NameServiceConfig, TheGlobalSettingsOfTheLastFileCount) {
    // Without any setting, the order is lmhosts, wins, host, bcast, and there are no WINS servers.
    const auto none = ReadNameServiceConfig({""});
    EXPECT_EQ(none.order, (std::vector<std::string>{"lmhosts", "wins", "host", "bcast"}));
    EXPECT_TRUE(none.wins_servers.empty());
    const auto config = ReadNameServiceConfig({
        "[global]\n  name resolve order = bcast host\n  wins server = 10.0.0.9\n[share]\n  wins server = 1.1.1.1\n",
        "# the client's own\n[GLOBAL]\n\tName Resolve Order = WINS, bcast\r\n  wins server = 127.0.0.1 tag:10.0.0.8\n",
    });
    // The second file replaces the first one's global settings. Section and key names match in any
    // case, tabs and \r are ignored, commas separate values as spaces do, order names are
    // lower-cased, and [share] settings are not read.
    EXPECT_EQ(config.order, (std::vector<std::string>{"wins", "bcast"}));
    // WINS server values are kept verbatim, a "tag:" prefix included.
    EXPECT_EQ(config.wins_servers, (std::vector<std::string>{"127.0.0.1", "tag:10.0.0.8"}));
}

TEST(NameServiceConfig, OnlyTheHostOfADatabaseNameIsReplaced) {
    const auto address_for = [](const std::string& host) { return host == "LOOPSRV" ? std::string("10.0.0.5") : host; };
    const struct {
        const char* name;
        const char* handed;
    } cases[] = {
        {"LOOPSRV:c:\\ders\\dershane.gdb", "10.0.0.5:c:\\ders\\dershane.gdb"},
        {"LOOPSRV/3051:c:\\ders\\smart.gdb", "10.0.0.5/3051:c:\\ders\\smart.gdb"},
        {"c:\\ders\\dershane.gdb", "c:\\ders\\dershane.gdb"},
        {"OTHER:c:\\x.gdb", "OTHER:c:\\x.gdb"},
        {"/var/db/x.fdb", "/var/db/x.fdb"},
    };
    for (const auto& c : cases) EXPECT_EQ(WithResolvedHost(c.name, address_for), c.handed) << c.name;
}

// A name service that answers from a table and counts what it was asked.
struct TableService final : NameService {
    std::map<std::string, std::string> wins, bcast;
    std::atomic<int> asked{0};
    // The server list and the timeout are ignored. Every call is counted, misses included, so the
    // test sees whether the resolver asked at all.
    std::optional<std::string> Query(const std::string& name, const std::vector<std::string>&, bool broadcast,
                                     std::chrono::milliseconds) override {
        ++asked;
        const auto& table = broadcast ? bcast : wins;
        auto it = table.find(name);
        // A name missing from the chosen table gives no answer, as silence from a real service
        // would.
        return it == table.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

TEST(NameResolverTest, UnknownNamesAreAskedInTheConfiguredOrderOnceAWhile) {
    auto service = std::make_unique<TableService>();
    TableService* seen = service.get();
    service->wins = {{"LOOPSRV", "10.0.0.5"}};
    service->bcast = {{"LOOPSRV", "10.9.9.9"}, {"PC7", "10.0.0.7"}};
    NameServiceConfig config;
    config.order = {"wins", "bcast"};
    config.wins_servers = {"127.0.0.1"};
    // The first argument tells which hosts the system resolves itself; those, and literal
    // addresses, are returned without asking the service.
    NameResolver resolver([](const std::string& host) { return host == "dnsknown"; }, std::move(service), config,
                          {"10.0.0.255"});
    EXPECT_EQ(resolver.AddressFor("dnsknown"), "dnsknown");
    EXPECT_EQ(resolver.AddressFor("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(seen->asked, 0) << "what the system knows is never asked";
    EXPECT_EQ(resolver.AddressFor("LOOPSRV"), "10.0.0.5") << "WINS before broadcast";
    // PC7 is only in the broadcast table, so a WINS miss falls through to broadcast.
    EXPECT_EQ(resolver.AddressFor("PC7"), "10.0.0.7");
    EXPECT_EQ(resolver.AddressFor("NOBODY"), "NOBODY") << "an unknown name stays as it is";
    const int asked = seen->asked;
    EXPECT_EQ(resolver.AddressFor("LOOPSRV"), "10.0.0.5");
    EXPECT_EQ(resolver.AddressFor("NOBODY"), "NOBODY");
    // Misses are kept as well as hits: NOBODY is not asked again.
    EXPECT_EQ(seen->asked, asked) << "answers are kept";
}

// A name server on a loopback port of its own, answering the queries of one name.
class LoopbackNameServer {
public:
    explicit LoopbackNameServer(std::string name) : name_(std::move(name)), socket_(platform::DatagramSocket::Open()) {
        thread_ = std::thread([this] {
            while (!stop_) {
                // The 50 ms deadline lets the loop recheck stop_, so the destructor's join returns
                // soon after stop_ is set.
                auto d = socket_->Receive(Clock::now() + std::chrono::milliseconds(50));
                // A packet shorter than 50 bytes cannot hold a whole name query; it is skipped and
                // not counted.
                if (!d || d->bytes.size() < 50) continue;
                ++queries_;
                // The suffix is chosen from the encoded letter at offset 43, so the server answers
                // for both of the name's suffixes. The id passed here does not matter, since only
                // bytes 12 onwards are compared.
                const auto expected = NameQueryPacket(0, name_, d->bytes[43] == 'A' ? 0x00 : 0x20, false);
                // Bytes 12..45 are the length byte, the 32 encoded letters and the terminating
                // zero. The answer copies the query's id from its first two bytes.
                if (std::equal(d->bytes.begin() + 12, d->bytes.begin() + 46, expected->begin() + 12))
                    socket_->SendTo(d->from, d->from_port, Answer(static_cast<uint16_t>(d->bytes[0] << 8 | d->bytes[1]), {127, 0, 0, 1}));
            }
        });
    }
    // Setting stop_ and joining before any member is destroyed keeps socket_ and name_ alive for
    // as long as the thread uses them.
    ~LoopbackNameServer() {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return socket_->port(); }
    int queries() const { return queries_; }

private:
    std::string name_;
    std::unique_ptr<platform::DatagramSocket> socket_;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

TEST(UdpNameServiceTest, AServerIsAskedOverUdpAndSilenceEndsAtTheDeadline) {
    LoopbackNameServer server("LOOPSRV");
    auto service = MakeUdpNameService(server.port());
    // The server knows LOOPSRV, so the name is upper-cased before it is encoded.
    EXPECT_EQ(service->Query("loopsrv", {"127.0.0.1"}, false, std::chrono::milliseconds(1500)), "127.0.0.1");
    const auto t0 = Clock::now();
    EXPECT_FALSE(service->Query("OTHER", {"127.0.0.1"}, false, std::chrono::milliseconds(600)));
    const auto took = Clock::now() - t0;
    // A silent server costs the whole 600 ms and not much more: at least 550 ms and under 1500 ms.
    EXPECT_GE(took, std::chrono::milliseconds(550));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    // The count covers every query, the answered one included.
    EXPECT_GE(server.queries(), 4) << "both service names, asked twice";
}

TEST(UdpNameServiceTest, PingAndTheProbesGetTheAddressAndTheReportKeepsTheName) {
    LoopbackNameServer server("LOOPSRV");
    NameServiceConfig config;
    config.order = {"wins"};
    config.wins_servers = {"127.0.0.1"};
    // The host predicate says no for every host, so each name goes to WINS, the only configured
    // source.
    auto resolver = std::make_shared<NameResolver>([](const std::string&) { return false; },
                                                   MakeUdpNameService(server.port()), config, std::vector<std::string>{});
    std::vector<std::string> probed;
    LocalSystem system([&](const std::string& name) { probed.push_back(name); return ProbeResult::kConnected; },
                       [resolver](const std::string& host) { return resolver->AddressFor(host); });
    const auto ping = system.PingOutput("LOOPSRV");
    ASSERT_GT(ping.size(), 10u);
    // The report shows the name as given and the resolved address in brackets.
    EXPECT_EQ(ping[2], "Pinging LOOPSRV [127.0.0.1] with 56 bytes of data:");
    system.ProbeDatabase("LOOPSRV:c:\\ders\\smart.gdb");
    // The probe gets the address in place of the host, and the rest of the database name
    // unchanged.
    EXPECT_EQ(probed, (std::vector<std::string>{"127.0.0.1:c:\\ders\\smart.gdb"}));
}

// smb.conf's "interfaces" choose the interfaces the queries and the discovery go through, by
// name, address or network, as the SMB client does; without it every one that is up.
TEST(NameServiceConfig, InterfacesChooseWhereQueriesGo) {
    const std::vector<platform::InterfaceAddress> all = {{"192.168.1.5", "192.168.1.255", "eth0", 24},
                                                         {"10.1.2.3", "10.255.255.255", "wlan0", 8},
                                                         {"172.16.0.9", "172.16.0.255", "docker0", 24}};
    auto chosen = [&](const std::string& conf) {
        std::string names;
        for (const auto& i : SelectInterfaces(all, ReadNameServiceConfig({conf}))) names += i.name + " ";
        return names;
    };
    const std::pair<const char*, const char*> cases[] = {
        {"[global]\n", "eth0 wlan0 docker0 "},
        {"[global]\n interfaces = eth0\n", "eth0 "},
        {"[global]\n interfaces = wl*, 172.16.0.9\n bind interfaces only = yes\n", "wlan0 docker0 "},
        {"[global]\n interfaces = 10.0.0.0/8 192.168.1.0/255.255.255.0\n", "eth0 wlan0 "},
        {"[global]\n interfaces = 192.168.2.0/24\n", ""},
        {"[global]\n interfaces = 10.0.0.0/33 eth\n", ""},
        {"[share]\n interfaces = eth0\n", "eth0 wlan0 docker0 "},
    };
    for (const auto& [conf, names] : cases) EXPECT_EQ(chosen(conf), names) << conf;
    // The yes value is read in any case.
    EXPECT_TRUE(ReadNameServiceConfig({"[global]\n bind interfaces only = Yes\n"}).bind_interfaces_only);
}

}  // namespace
}  // namespace qv::test
