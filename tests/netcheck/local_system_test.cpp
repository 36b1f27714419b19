// The Linux backends of the check: real measurements put in the shape the check reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "netcheck/local_system.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "support/test_env.h"

namespace qv::test {
namespace {

using namespace net;

const std::vector<std::string> kAnsweredPing = {
    "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.",
    "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.040 ms",
    "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.060 ms",
    "64 bytes from 127.0.0.1: icmp_seq=3 ttl=64 time=0.050 ms",
    "64 bytes from 127.0.0.1: icmp_seq=4 ttl=64 time=0.050 ms",
    "",
    "--- 127.0.0.1 ping statistics ---",
    "4 packets transmitted, 4 received, 0% packet loss, time 3060ms",
    "rtt min/avg/max/mdev = 0.040/0.050/0.060/0.007 ms",
};

// The address is taken from the parenthesised part of the first line, and the count of reply lines
// gives the four times.
TEST(LocalPing, AnAnsweredPingGivesMoreThanTenLinesWithTheAddressOnTheThird) {
    const PingMeasurement m = ParseLinuxPing(kAnsweredPing);
    EXPECT_TRUE(m.resolved);
    EXPECT_EQ(m.address, "127.0.0.1");
    EXPECT_EQ(m.sent, 4);
    EXPECT_EQ(m.received, 4);
    EXPECT_EQ(m.times_ms.size(), 4u);
    // PingReport turns the measurement into the lines the check reads. An answered ping must give
    // more than ten lines, with the address on the third line (index 2), where AddressIn finds it.
    const auto report = PingReport("SERVER", m);
    EXPECT_GT(report.size(), 10u);
    EXPECT_EQ(AddressIn(report[2]), "127.0.0.1");
}

// A process that has ended but was not reaped yet runs nothing: it does not count.
TEST(LocalProcesses, OnlyLiveProcessesCount) {
    TempDir dir;
    // The child runs under a name of its own, so any process called qvzombie can only be this
    // child.
    const std::string program = dir.file("qvzombie");
    std::filesystem::copy_file("/bin/true", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto child = platform::ChildProcess::Start(program, {});
    ASSERT_NE(child, nullptr);
    // The test relies on /bin/true having exited within these 300 ms. Until the Wait below reaps
    // it, it stays an ended but unreaped process, which RunningExecutables must leave out.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // ended, and not waited for
    for (const std::string& name : platform::RunningExecutables()) EXPECT_NE(name, "qvzombie");
    child->Wait(1000);
}

TEST(LocalPing, TheAddressIsTheOneInParenthesesWhateverTheHostNameHolds) {
    // Each host part holds parentheses of its own. The address must come from the parentheses that
    // follow the host, not from the first pair on the line: for "a(b)" that would give b.
    for (const char* line : {"PING a(b) (10.1.2.3) 56(84) bytes of data.", "PING srv (10.1.2.3) 56(84) bytes of data.",
                             "PING (x) (10.1.2.3) 56(84) bytes of data."}) {
        const PingMeasurement m = ParseLinuxPing({line});
        EXPECT_TRUE(m.resolved) << line;
        EXPECT_EQ(m.address, "10.1.2.3") << line;
    }
}

TEST(LocalPing, NoAnswerGivesTenLinesAndAnUnknownHostOne) {
    // With no reply lines the report has exactly ten lines, against more than ten when answered. A
    // name-resolution error gives a single line; these sizes are what the check tells apart.
    const PingMeasurement silent = ParseLinuxPing({"PING 10.9.9.9 (10.9.9.9) 56(84) bytes of data.", "",
                                                  "--- 10.9.9.9 ping statistics ---",
                                                  "4 packets transmitted, 0 received, 100% packet loss, time 3072ms"});
    EXPECT_EQ(PingReport("X", silent).size(), 10u);
    EXPECT_EQ(PingReport("nohost", ParseLinuxPing({"ping: nohost: Name or service not known"})).size(), 1u);
}

// Counts an output claims beyond what a ping sends are bounded (they made a line per lost packet).
TEST(LocalPing, HugeOrNegativeCountsAreBounded) {
    // The first count is the largest 32-bit int, the second overflows any 64-bit integer, and the
    // third is negative. Each must end up within 0..kMostPings, with received never above sent.
    const char* const statistics[] = {"2147483647 packets transmitted, 0 received, 100% packet loss, time 1ms",
                                      "99999999999999999999 packets transmitted, 5 received, 0% packet loss",
                                      "-5 packets transmitted, -9 received, 0% packet loss"};
    for (const char* line : statistics) {
        const PingMeasurement m = ParseLinuxPing({"PING h (10.0.0.1) 56(84) bytes of data.", line});
        EXPECT_GE(m.sent, 0) << line;
        EXPECT_LE(m.sent, kMostPings) << line;
        EXPECT_LE(m.received, m.sent) << line;
        EXPECT_GE(m.received, 0) << line;
        EXPECT_LE(PingReport("h", m).size(), static_cast<size_t>(kMostPings) + 12) << line;
    }
}

TEST(LocalPing, AHostThatLooksLikeAnOptionIsNoHost) {
    LocalSystem system([](const std::string&) { return ProbeResult::kFailed; });
    // A host starting with '-' gets the one-line report of an unknown host.
    EXPECT_EQ(system.PingOutput("-f").size(), 1u);
}

TEST(LocalPing, ARealPingOfTheLoopbackAnswers) {
    LocalSystem system([](const std::string&) { return ProbeResult::kFailed; });
    const auto report = system.PingOutput("127.0.0.1");
    // The skip rests on PingOutput's one-line report that contains "could not find".
    if (report.size() == 1 && report[0].find("could not find") != std::string::npos)
        GTEST_SKIP() << "ping is not installed here";
    EXPECT_GT(report.size(), 10u) << report[0];
    EXPECT_EQ(AddressIn(report[2]), "127.0.0.1");
}

TEST(LocalNetstat, ListeningPortsAreNamedByEveryServiceName) {
    // Rows 0 and 2, whose st column is 0A, are the ones kept: hex ports 0BEA = 3050 and 0016 = 22,
    // in table order. Row 1 is in state 01, so its port 9C40 = 40000 is not listed.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue\n"
        "   0: 00000000:0BEA 00000000:0000 0A 00000000:00000000\n"
        "   1: 0100007F:9C40 0100007F:0BEA 01 00000000:00000000\n"
        "   2: 0100007F:0016 00000000:0000 0A 00000000:00000000\n";
    EXPECT_EQ(ListeningPorts(table), (std::vector<int>{3050, 22}));
    const auto lines = NetstatReport({3050, 40000});
    bool marker = false;
    for (const auto& l : lines) {
        std::string upper = l;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Upper-casing makes the match independent of the case used in the services file. The name
        // searched for is the alias, so aliases must appear as well as the first name.
        marker |= upper.find("GDS_DB") != std::string::npos;
    }
    EXPECT_TRUE(marker) << "the stock services file names 3050 gds-db, alias gds_db";
    // Port 40000 has no service name, so it appears in the last line as a bare address and port.
    EXPECT_NE(lines.back().find("0.0.0.0:40000"), std::string::npos);
}

TEST(LocalFiles, LinesSplitOnEveryBreakAndThePatchKeepsTheFileAndItsMode) {
    // Each of \r\n, a lone \r and \n ends a line. A final break adds no empty line, an empty line
    // between two breaks is kept, and empty text gives no lines.
    EXPECT_EQ(SplitLines("a\r\nb\rc\nd\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(SplitLines("").empty());
    TempDir dir;
    const std::string services = dir.file("services");
    WriteFile(services, "echo 7/tcp\nftp 21/tcp\n");
    ::chmod(services.c_str(), 0640);
    LocalSystem system([](const std::string&) { return ProbeResult::kFailed; });
    auto lines = system.ReadLines(services);
    lines.push_back(kServicesLine);
    system.WriteLines(services, lines);
    // WriteLines ends every line with \n, the last one included. The line added is kServicesLine
    // as written.
    EXPECT_EQ(ReadFile(services), "echo 7/tcp\nftp 21/tcp\ngds_db           3050/tcp                  \n");
    struct stat st {};
    ::stat(services.c_str(), &st);
    // Rewriting the file must keep the 0640 mode set before it.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A file that cannot be read, or a directory that does not exist, is reported as CheckError
    // rather than as an empty result.
    EXPECT_THROW(system.ReadLines(dir.file("missing")), CheckError);
    EXPECT_THROW(system.WriteLines(dir.file("no/such/dir/services"), lines), CheckError);
}

}  // namespace
}  // namespace qv::test
