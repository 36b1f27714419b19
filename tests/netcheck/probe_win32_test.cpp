// netcheck-probe.exe under Wine with the stand-in client library: the parameters reach the
// client, a bare path stays a local name, each outcome maps, a client that never answers ends at
// the deadline, and without any client library the probe fails rather than the program.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "netcheck/probe.h"
#include "platform/process.h"
#include "support/test_env.h"

namespace qv::test {
namespace {

using namespace net;

class ProbeWin32Test : public ::testing::Test {
protected:
    ProbeWin32Test() {
        wchar_t path[32768] = {};
        GetEnvironmentVariableW(L"PATH", path, 32767);
        path_ = path;
    }
    ~ProbeWin32Test() override { SetEnvironmentVariableW(L"PATH", path_.c_str()); }
    // The stand-in's directory first on the search path of the probe's process.
    void WithStandIn() {
        const std::wstring dir = std::wstring(L"standin;") + path_;
        const std::string program = platform::ProgramDirectory();
        SetEnvironmentVariableW(L"PATH", (std::wstring(program.begin(), program.end()) + dir).c_str());
    }
    std::wstring path_;
};

TEST_F(ProbeWin32Test, WithoutAClientLibraryTheProbeFails) {
    EXPECT_EQ(ProbeInChildProcess("open:c:\\ders\\dershane.gdb", std::chrono::milliseconds(20000)), ProbeResult::kFailed);
}

TEST_F(ProbeWin32Test, TheStandInClientSeesTheParametersAndEveryOutcomeMaps) {
    WithStandIn();
    TempDir dir;
    SetEnv("QV_STANDIN_LOG", dir.file("names"));
    const std::chrono::milliseconds deadline(20000);
    EXPECT_EQ(ProbeInChildProcess("open:c:\\ders\\dershane.gdb", deadline), ProbeResult::kConnected);
    EXPECT_EQ(ProbeInChildProcess("nodetach:x", deadline), ProbeResult::kConnectedThenDisconnectFailed);
    EXPECT_EQ(ProbeInChildProcess("c:\\ders\\smart.gdb", deadline), ProbeResult::kFailed);
    EXPECT_EQ(ReadFile(dir.file("names")), "open:c:\\ders\\dershane.gdb\nnodetach:x\nc:\\ders\\smart.gdb\n")
        << "a bare path reaches the client as it is";
    UnsetEnv("QV_STANDIN_LOG");
}

TEST_F(ProbeWin32Test, AClientThatNeverAnswersEndsAtTheDeadline) {
    WithStandIn();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ProbeInChildProcess("hang:x", std::chrono::milliseconds(1500)), ProbeResult::kFailed);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1400)) << "it ended before its deadline: the client did not load";
    EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace qv::test
