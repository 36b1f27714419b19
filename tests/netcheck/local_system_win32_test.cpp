// The Windows backend of the check: the real registry and process list (under Wine in CI).
#include <gtest/gtest.h>

#include "netcheck/local_system.h"
#include "platform/byte_stream.h"
#include "support/test_env.h"

namespace qv::test {
namespace {

using namespace net;

LocalSystem System() {
    return LocalSystem([](const std::string&) { return ProbeResult::kFailed; });
}

TEST(WindowsSystem, KeysOpenForReadingAndMissingOnesDoNot) {
    auto system = System();
    EXPECT_TRUE(system.OpenServerKey("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"));
    EXPECT_FALSE(system.OpenServerKey(kFirebirdKey));
}

TEST(WindowsSystem, TheProcessListHoldsThisProgram) {
    auto system = System();
    bool self = false;
    for (const auto& exe : system.Processes().executables) self |= exe.find("netcheck_tests") != std::string::npos;
    EXPECT_TRUE(self);
    EXPECT_FALSE(system.ComputerName().empty());
    EXPECT_LE(system.ComputerName().size(), 15u);
}

TEST(WindowsSystem, TheServicesPatchWritesCrLfBesideAndReplaces) {
    TempDir dir;
    const std::string services = dir.file("services");
    WriteFile(services, "echo 7/tcp\r\n");
    auto system = System();
    auto lines = system.ReadLines(services);
    lines.push_back(kServicesLine);
    system.WriteLines(services, lines);
    EXPECT_EQ(ReadFile(services), "echo 7/tcp\r\ngds_db           3050/tcp                  \r\n");
    EXPECT_EQ(system.ServicesCandidates().size(), 3u);
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

using namespace net;

// Real measurements in the shape the check reads: an answered ping of the loopback gives more
// than 10 lines with the address in brackets on the third, a name nobody knows gives one line,
// and a listening port shows up in the netstat lines.
TEST(WindowsSystem, PingAndNetstatAreMeasuredAndShapedForTheCheck) {
    LocalSystem system([](const std::string&) { return ProbeResult::kFailed; });
    const auto ping = system.PingOutput("127.0.0.1");
    ASSERT_GT(ping.size(), 10u);
    EXPECT_EQ(AddressIn(ping[2]), "127.0.0.1");
    EXPECT_EQ(system.PingOutput("no-such-host.invalid").size(), 1u);
    EXPECT_EQ(system.PingOutput("-t").size(), 1u) << "no option is taken for a host";

    auto listener = platform::StreamListener::ListenLoopback(0);
    ASSERT_NE(listener, nullptr);
    std::string port = ":";  // as the netstat lines name a port without a service name
    port += std::to_string(listener->port());
    port += ' ';
    bool found = false;
    for (const std::string& line : system.NetstatOutput()) found |= line.find(port) != std::string::npos;
    EXPECT_TRUE(found) << "port " << listener->port();
}

}  // namespace
}  // namespace qv::test
