// The installed terminal control as the tool calls it: through the places of its dual
// interface's table, with BSTRs, VARIANT_BOOL flags, the template buffer and CommPort through
// IDispatch. The stand-in control (written from the control's description) passes every call on
// to the scripted FakeControl, so the same handlers run once directly and once through the table
// and must give the same calls, lines and files.
#include <gtest/gtest.h>

#include <thread>

#include "fake_control.h"
#include "platform/com_client.h"
#include "standin_control.h"
#include "support/test_env.h"
#include "termbackup/backup_tool.h"
#include "termbackup/control_choice.h"
#include "termbackup/installed_control.h"

namespace qv::test {
namespace {

using term::BackupTool;
using term::InstalledControl;
using term::ToolError;

// A template as the terminals make them: its size in its first two bytes.
std::vector<uint8_t> Template(size_t size, uint8_t fill) {
    std::vector<uint8_t> t(size, fill);
    t[0] = static_cast<uint8_t>(size & 0xFF);
    t[1] = static_cast<uint8_t>(size >> 8);
    return t;
}

std::vector<FakeControl::User> SomeUsers() {
    return {{3, "\xC3\x87i\xC4\x9F" "dem", "1234", 0, true, {{0, Template(2048, 0xAB)}, {6, Template(2, 0)}}},
            {7, "Depo", "", 3, false, {}},
            {12, "", "-1", 0, true, {{9, Template(513, 0x5C)}}}};
}

// The control as the tool sees it: InstalledControl over the stand-in over a FakeControl.
struct Installed {
    explicit Installed(std::string fail = {}) {
        auto backend = std::make_unique<FakeControl>();
        fake = backend.get();
        IStandinTerminal* standin = NewStandinControl(std::move(backend), std::move(fail));
        control = std::make_unique<InstalledControl>(
            platform::ComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(standin)));
    }
    FakeControl* fake;
    std::unique_ptr<InstalledControl> control;
};

// Every handler of the window, run against `control` and its FakeControl `fake`; what it logged
// and the user backup file it wrote.
struct Session {
    std::vector<std::string> log;
    std::string users_file;
};

Session RunEverything(term::ITerminalControl& control, FakeControl& fake, const TempDir& dir) {
    const std::string name = "yedek.dat";
    fake.users = SomeUsers();
    Session s;
    BackupTool tool(control, [&](const std::string& l) { s.log.push_back(l); });
    s.log.push_back(tool.ControlVersion());
    tool.ConnectClick("COM3", "5", "9600", "77");
    tool.EnabledClick(false);
    const std::string file = dir.file(name);
    EXPECT_TRUE(tool.BackupUsers(file));
    s.users_file = ReadFile(file);
    EXPECT_TRUE(tool.RestoreUsers(file));
    EXPECT_TRUE(tool.BackupData(dir.file(name + ".dbin")));
    tool.ConnectClick("", "", "", "");  // disconnects
    tool.ConnectClick("10.1.2.3", "4370", "", "");
    fake.backup_ok = false;
    EXPECT_FALSE(tool.BackupData(dir.file("refused.dbin")));
    EXPECT_TRUE(tool.RestoreData(dir.file(name + ".dbin")));
    return s;
}

TEST(InstalledControl, EveryOperationThroughTheTableDoesWhatTheDirectCallDoes) {
    TempDir dir;
    FakeControl direct;
    const Session expected = RunEverything(direct, direct, dir);
    Installed installed;
    const Session got = RunEverything(*installed.control, *installed.fake, dir);

    EXPECT_EQ(got.users_file, expected.users_file);
    EXPECT_NE(got.users_file.find("FPT_9=0102"), std::string::npos) << got.users_file;
    ASSERT_FALSE(got.log.empty());
    EXPECT_EQ(got.log.front(), "Stand-in Fake 1.0");
    EXPECT_EQ(std::vector<std::string>(got.log.begin() + 1, got.log.end()),
              std::vector<std::string>(expected.log.begin() + 1, expected.log.end()));
    EXPECT_EQ(installed.fake->calls, direct.calls) << "the same calls with the same arguments";
    EXPECT_EQ(installed.fake->comm_port, 3) << "CommPort set through IDispatch";
    // The flags the tool passes are all bits set.
    EXPECT_NE(std::find(installed.fake->calls.begin(), installed.fake->calls.end(), "SetDeviceEnabled 5 -1"),
              installed.fake->calls.end());
}

// The installed control's codes are its maker's: a false template read is a finger without a
// template, and the user list is whole only when the control still answers after the last user.
TEST(InstalledControl, FalseFlagsReadAsTheControlsOwnCodesAllow) {
    TempDir dir;
    const std::string file = dir.file("yedek.dat");
    Installed c;
    std::vector<std::string> log;
    BackupTool tool(*c.control, [&](const std::string& l) { log.push_back(l); });
    c.fake->users = SomeUsers();
    c.fake->failing_templates = {{3, 6}};  // any code
    ASSERT_TRUE(tool.BackupUsers(file));
    EXPECT_EQ(log.back(), "Backup Users OK: 3 users, 2 templates.");
    EXPECT_EQ(ReadFile(file).find("FPT_6"), std::string::npos);

    WriteFile(file, "earlier");
    c.fake->failing_reads = {"DeviceTime"};  // the control no longer answers after the last user
    log.clear();
    EXPECT_FALSE(tool.BackupUsers(file));
    EXPECT_EQ(log, (std::vector<std::string>{"! GetNextUser ErrorNo.=-7"}));
    EXPECT_EQ(ReadFile(file), "earlier");

    // A refused user and a refused template are failures of the restore, logged with the code.
    WriteFile(file, "[Users_4]\r\nName=A\r\nFPT_1=0300FF\r\n");
    c.fake->write_user_ok = false;
    c.fake->set_enroll_ok = false;
    log.clear();
    EXPECT_FALSE(tool.RestoreUsers(file));
    EXPECT_EQ(log, (std::vector<std::string>{"WriteUserInfo Fail: User=4, Error=-7",
                                             "SetEnrollData Fail: User=4,FP=1, Error=-7",
                                             "Restore Users: 0 users, 0 templates; refused: 1 users, 1 templates."}));
}

TEST(InstalledControl, AFailedCallEndsTheStepWithTheControlsText) {
    const struct {
        const char* fail;
        std::string text;
    } cases[] = {
        {"ConnectSerial", "The stand-in control failed in ConnectSerial"},  // its error information
        {"ConnectSerial!", platform::ComErrorText(E_ACCESSDENIED)},         // the system's text
    };
    for (const auto& c : cases) {
        Installed installed(c.fail);
        BackupTool tool(*installed.control, [](const std::string&) {});
        try {
            tool.ConnectClick("COM1", "1", "115200", "");
            ADD_FAILURE() << c.fail;
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()), c.text) << c.fail;
        }
        EXPECT_FALSE(tool.connected());
        // The next call does not see the failure's description again.
        std::u16string version;
        EXPECT_TRUE(installed.control->GetControlVersion(&version));
    }
    EXPECT_FALSE(platform::ComErrorText(E_ACCESSDENIED).empty());
}

TEST(InstalledControl, OnlyTheThreadThatCreatedItCallsIt) {
    Installed c;
    std::string error;
    std::thread other([&] {
        try {
            c.control->ReadAllUsers(1);
        } catch (const ToolError& e) {
            error = e.what();
        }
    });
    other.join();
    EXPECT_EQ(error, "The terminal control was called from a thread other than the one that created it");
    EXPECT_TRUE(c.fake->calls.empty());
    EXPECT_TRUE(c.control->ReadAllUsers(1));
}

// On Linux no control is installed: the built-in client serves, and says so.
TEST(ControlChoice, WithoutARegisteredControlTheBuiltInClientServes) {
    if (platform::IsInProcessClassRegistered(term::kInstalledControlClass)) GTEST_SKIP() << "a control is registered";
    EXPECT_EQ(term::ChooseControl(term::ControlKind::kAuto).status,
              "Terminal control: built-in (no terminal control is registered)");
    EXPECT_EQ(term::ChooseControl(term::ControlKind::kBuiltIn).status, "Terminal control: built-in");
    try {
        term::ChooseControl(term::ControlKind::kInstalled);
        ADD_FAILURE();
    } catch (const ToolError& e) {
        EXPECT_STREQ(e.what(), "No terminal control is registered (class {00853A19-BD51-419B-9269-2DABE57EB61F})");
    }
    EXPECT_EQ(term::ParseControlKind("installed"), term::ControlKind::kInstalled);
    EXPECT_FALSE(term::ParseControlKind("Installed"));
}

}  // namespace
}  // namespace qv::test
