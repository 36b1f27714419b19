// The terminal control against terminal-sim, over real loopback TCP and a real pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/codepage.h"
#include "platform/fault_injection.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "support/test_env.h"
#include "termbackup/backup_tool.h"
#include "termbackup/protocol.h"
#include "termbackup/terminal_client.h"

namespace qv::test {
namespace {

using namespace term;
using Clock = std::chrono::steady_clock;

// One simulator process and its endpoints.
struct Sim {
    std::unique_ptr<platform::ChildProcess> child;
    int port = 0;
    std::string pty;

    explicit Sim(std::vector<std::string> args) {
        args.insert(args.begin(), {"--tcp", "127.0.0.1:0", "--pty"});
        child = platform::ChildProcess::Start(platform::ProgramDirectory() + "terminal-sim", args);
        // The simulator names its endpoints once its terminal is made: a full terminal takes
        // seconds to make in a sanitizer's build on a busy machine, so the wait is long (it ends
        // at the line).
        for (int i = 0; i < 2 && child; ++i) {
            const auto line = child->ReadLine(120000);
            if (!line) break;
            if (line->rfind("tcp 127.0.0.1:", 0) == 0) port = std::stoi(line->substr(14));
            if (line->rfind("pty ", 0) == 0) pty = line->substr(4);
        }
    }
    ~Sim() {
        if (child) child->Kill();
    }
};

std::u16string Loopback() { return u"127.0.0.1"; }

struct UserSnapshot {
    std::string name, password;
    int32_t privilege;
    bool enabled;
    std::map<int32_t, std::vector<uint8_t>> templates;
    bool operator==(const UserSnapshot& o) const {
        return name == o.name && password == o.password && privilege == o.privilege && enabled == o.enabled &&
               templates == o.templates;
    }
};

std::map<int32_t, UserSnapshot> Snapshot(TerminalControl& c) {
    std::map<int32_t, UserSnapshot> out;
    EXPECT_TRUE(c.ReadAllUsers(1));
    int32_t enroll = 0, privilege = 0;
    std::u16string name, password;
    TBool enabled = kFalse;
    while (c.GetNextUser(1, &enroll, &name, &password, &privilege, &enabled)) {
        UserSnapshot u{platform::WideToAnsi(name), platform::WideToAnsi(password), privilege, enabled != 0, {}};
        for (int32_t f = 0; f < 10; ++f) {
            uint8_t buffer[kTemplateBufferSize];
            int32_t length = kTemplateBufferSize;
            if (c.ReadUserTemplate(1, enroll, f, buffer, &length)) u.templates[f].assign(buffer, buffer + length);
        }
        out[enroll] = u;
    }
    return out;
}

int32_t Code(TerminalControl& c) {
    int32_t code = 0;
    c.GetLastErrorCode(&code);
    return code;
}

TEST(TerminalSim, EveryOperationOverTcp) {
    Sim sim({"--users", "4", "--seed", "9"});
    ASSERT_GT(sim.port, 0);
    TerminalControl c;
    ASSERT_TRUE(c.ConnectNetwork(Loopback(), sim.port)) << Code(c);
    std::u16string text;
    EXPECT_TRUE(c.GetFirmwareVersion(1, &text));
    EXPECT_EQ(text, u"Ver 6.60 Sim 1");
    int32_t y, mo, d, h, mi, s, value;
    EXPECT_TRUE(c.GetDeviceTime(1, &y, &mo, &d, &h, &mi, &s));
    EXPECT_GE(y, 2024);
    EXPECT_TRUE(c.GetDeviceStatus(1, 2, &value));
    EXPECT_EQ(value, 4);
    EXPECT_FALSE(c.GetDeviceStatus(1, 13, &value));
    EXPECT_EQ(Code(c), kErrorArgument);
    EXPECT_FALSE(c.GetFirmwareVersion(2, &text)) << "another machine number";
    EXPECT_EQ(Code(c), kErrorMachine);
    EXPECT_EQ(Snapshot(c).size(), 4u);
    EXPECT_TRUE(c.WriteUserInfo(1, 100, u"New \u00C7", u"55", 1, kTrue));
    EXPECT_TRUE(c.SetEnrollData(1, 100, 9, std::vector<uint8_t>(2048, 0x5A)));
    EXPECT_FALSE(c.SetEnrollData(1, 100, 9, std::vector<uint8_t>(2049, 0x5A)));
    EXPECT_FALSE(c.SetEnrollData(1, 555, 0, {1})) << "no such user";
    const auto users = Snapshot(c);
    ASSERT_EQ(users.count(100), 1u);
    EXPECT_EQ(users.at(100).name, "New \xC3\x87");
    EXPECT_EQ(users.at(100).templates.at(9), std::vector<uint8_t>(2048, 0x5A));
    EXPECT_TRUE(c.SetDeviceEnabled(1, kFalse));
    std::vector<uint8_t> back;
    EXPECT_TRUE(c.Echo({1, 2, 3}, &back));
    EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(c.PrepareDisconnect(1));
    c.CloseConnection();
    EXPECT_FALSE(c.GetFirmwareVersion(1, &text));
    EXPECT_EQ(Code(c), kErrorNotConnected);
}

TEST(TerminalSim, TheToolBacksUpOverASerialLine) {
    Sim sim({"--users", "3", "--machine", "7"});
    ASSERT_FALSE(sim.pty.empty());
    SetEnv("QV_COM4", sim.pty);
    TerminalControl c;
    std::vector<std::string> log;
    BackupTool tool(c, [&](const std::string& l) { log.push_back(l); });
    ASSERT_TRUE(tool.ConnectClick("COM4", "7", "115200", ""));
    EXPECT_EQ(log[2], "Serial Number: QVSIM0000001");
    TempDir dir;
    ASSERT_TRUE(tool.BackupUsers(dir.file("users.dat")));
    EXPECT_NE(ReadFile(dir.file("users.dat")).find("[Users_3]\r\n"), std::string::npos);
    tool.ConnectClick("COM4", "7", "115200", "");
    UnsetEnv("QV_COM4");
}

TEST(TerminalSim, AWrongPasswordOrAMissingPortIsRefused) {
    Sim sim({"--password", "4321"});
    TerminalControl c;
    c.SetConnectionPassword(1);
    EXPECT_FALSE(c.ConnectNetwork(Loopback(), sim.port));
    EXPECT_EQ(Code(c), kErrorPassword);
    c.SetConnectionPassword(4321);
    EXPECT_TRUE(c.ConnectNetwork(Loopback(), sim.port));
    TerminalControl nowhere;
    SetEnv("QV_COM9", "/nonexistent/tty");
    EXPECT_FALSE(nowhere.ConnectSerial(9, 1, 115200));
    EXPECT_EQ(Code(nowhere), kErrorConnect);
    UnsetEnv("QV_COM9");
}

TEST(TerminalSim, ARefusedOperationGivesItsCode) {
    Sim sim({"--users", "2", "--refuse", "7"});
    TerminalControl c;
    ASSERT_TRUE(c.ConnectNetwork(Loopback(), sim.port));
    EXPECT_FALSE(c.ReadAllUsers(1));
    EXPECT_EQ(Code(c), kErrorRefused);
}

// A line cut in the middle of a backup is no "finger without a template": the backup fails with
// the operation and its code, and the earlier backup of that name stays whole.
TEST(TerminalSim, ALineCutDuringABackupFailsItAndKeepsTheEarlierFile) {
    // Exchange 1 is the greeting, 2 to 17 the device report, 18 the user list, 19 the first
    // templates: cut there.
    Sim sim({"--users", "5", "--drop-after", "19"});
    TerminalControl c;
    TempDir dir;
    WriteFile(dir.file("cut.dat"), "[Users_1]\r\nName=earlier\r\n");
    std::vector<std::string> log;
    BackupTool tool(c, [&](const std::string& l) { log.push_back(l); });
    ASSERT_TRUE(tool.ConnectClick("127.0.0.1", std::to_string(sim.port), "", ""));
    log.clear();
    const auto t0 = Clock::now();
    EXPECT_FALSE(tool.BackupUsers(dir.file("cut.dat")));
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(4));
    EXPECT_EQ(log, (std::vector<std::string>{"! ReadUserTemplate ErrorNo.=" + std::to_string(kErrorLineLost)}));
    EXPECT_EQ(ReadFile(dir.file("cut.dat")), "[Users_1]\r\nName=earlier\r\n");
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "no temporary file is left";
    std::u16string text;
    EXPECT_FALSE(c.GetFirmwareVersion(1, &text));
    EXPECT_EQ(Code(c), kErrorNotConnected) << "the line went and the connection with it";
}

// Serial backups at real line rates: the simulator paces its output as the line would, and the
// deadline (1.5 s here) bounds the time without progress, so frames that take several seconds
// on the line still arrive whole, templates and data alike.
TEST(TerminalSim, SerialBackupsFinishAtRealLineRates) {
    struct Rate {
        const char* baud;
        const char* users;
        const char* template_size;
    };
    for (const Rate& rate : {Rate{"9600", "2", "512"}, Rate{"115200", "8", "2048"}}) {
        SCOPED_TRACE(rate.baud);
        Sim sim({"--line-rate", rate.baud, "--users", rate.users, "--templates-per-user", "2", "--template-size",
                 rate.template_size, "--seed", "3"});
        ASSERT_FALSE(sim.pty.empty());
        SetEnv("QV_COM5", sim.pty);
        SetEnv("QV_TERMINAL_TIMEOUT_MS", "1500");
        TerminalControl c;
        TempDir dir;
        std::vector<std::string> log;
        BackupTool tool(c, [&](const std::string& l) { log.push_back(l); });
        ASSERT_TRUE(tool.ConnectClick("COM5", "1", rate.baud, ""));
        log.clear();
        const auto t0 = Clock::now();
        ASSERT_TRUE(tool.BackupUsers(dir.file("users.dat"))) << (log.empty() ? "" : log[0]);
        const auto took = Clock::now() - t0;
        const std::string users = ReadFile(dir.file("users.dat"));
        size_t templates = 0;
        for (size_t at = users.find("FPT_"); at != std::string::npos; at = users.find("FPT_", at + 1)) ++templates;
        EXPECT_EQ(templates, 2u * static_cast<size_t>(std::stoi(rate.users)));
        EXPECT_GT(took, std::chrono::milliseconds(1500)) << "the templates' frame outlasts one deadline";
        EXPECT_TRUE(tool.BackupData(dir.file("data.dbin")));
        EXPECT_EQ(log.back(), "Backup Data to File: \"" + dir.file("data.dbin") + "\" OK.");
        UnsetEnv("QV_TERMINAL_TIMEOUT_MS");
        UnsetEnv("QV_COM5");
    }
}

// The command-line tool over a line that is cut, and a tool killed in the middle of a backup:
// the earlier backup stays whole either way, and the cut one exits 1.
TEST(TerminalSim, ACutOrKilledBackupLeavesTheEarlierFileWhole) {
    TempDir dir;
    const std::string file = dir.file("yedek.dat");
    const std::string earlier = "[Users_1]\r\nName=earlier\r\n";
    WriteFile(file, earlier);
    {
        Sim sim({"--users", "5", "--drop-after", "19"});
        auto cli = platform::ChildProcess::Start(platform::ProgramDirectory() + "termbackup-cli",
                                                 {"--tcp", "127.0.0.1:" + std::to_string(sim.port), "backup-users", file});
        ASSERT_NE(cli, nullptr);
        while (cli->ReadLine(20000)) {
        }
        EXPECT_EQ(cli->Wait(20000).value_or(-1), 1);
        EXPECT_EQ(ReadFile(file), earlier);
    }
    {
        // A slow line: the backup takes seconds, and the tool is killed in the middle of it.
        Sim sim({"--users", "20", "--templates-per-user", "3", "--template-size", "2048", "--line-rate", "115200"});
        auto cli = platform::ChildProcess::Start(platform::ProgramDirectory() + "termbackup-cli",
                                                 {"--tcp", "127.0.0.1:" + std::to_string(sim.port), "backup-users", file});
        ASSERT_NE(cli, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        cli->Kill();
        cli->Wait(5000);
        EXPECT_EQ(ReadFile(file), earlier);
    }
}

// A terminal that hands out templates of no bytes: each is a finger without a template (before,
// the client copied from no buffer at all).
TEST(TerminalSim, AnEmptyTemplateIsNoTemplate) {
    Sim sim({"--users", "3", "--template-size", "0"});
    TerminalControl c;
    std::vector<std::string> log;
    BackupTool tool(c, [&](const std::string& l) { log.push_back(l); });
    ASSERT_TRUE(tool.ConnectClick("127.0.0.1", std::to_string(sim.port), "", ""));
    TempDir dir;
    EXPECT_TRUE(tool.BackupUsers(dir.file("u.dat")));
    EXPECT_EQ(log.back(), "Backup Users OK: 3 users, 0 templates.");
    uint8_t buffer[kTemplateBufferSize];
    int32_t length = kTemplateBufferSize;
    EXPECT_FALSE(c.ReadUserTemplate(1, 1, 0, buffer, &length));
    EXPECT_EQ(Code(c), kErrorNoData);
}

// A data file that cannot be written or read is named with the system's reason, after the code.
TEST(TerminalSim, AFailedDataFileIsNamedWithTheSystemsReason) {
    Sim sim({"--users", "2"});
    TerminalControl c;
    std::vector<std::string> log;
    BackupTool tool(c, [&](const std::string& l) { log.push_back(l); });
    ASSERT_TRUE(tool.ConnectClick("127.0.0.1", std::to_string(sim.port), "", ""));
    TempDir dir;
    const std::string nowhere = dir.file("gone") + "/veri.dbin";
    log.clear();
    EXPECT_FALSE(tool.BackupData(nowhere));
    EXPECT_EQ(log, (std::vector<std::string>{"CancelOperation Error, Code=-209",
                                             "! \"" + nowhere + "\": The system cannot find the path specified."}));
    platform::faults::FailNth(platform::faults::Operation::kWrite, 1);  // the disk fails under it
    log.clear();
    EXPECT_FALSE(tool.BackupData(dir.file("veri.dbin")));
    EXPECT_EQ(log, (std::vector<std::string>{"CancelOperation Error, Code=-209",
                                             "! \"" + dir.file("veri.dbin") + "\": A device attached to the system is not functioning."}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("veri.dbin")));
    log.clear();
    EXPECT_FALSE(tool.RestoreData(nowhere));
    EXPECT_EQ(log, (std::vector<std::string>{"RestoreData Error, Code=-209",
                                             "! \"" + nowhere + "\": The system cannot find the path specified."}));
    // A failure of the terminal itself has no file to name.
    log.clear();
    WriteFile(dir.file("bad.dbin"), "damaged");
    EXPECT_FALSE(tool.RestoreData(dir.file("bad.dbin")));
    EXPECT_EQ(log, (std::vector<std::string>{"RestoreData Error, Code=-210"}));
}

TEST(TerminalSim, ADeadTerminalEndsTheCallAtItsDeadline) {
    Sim sim({"--delay-ms", "5000"});
    SetEnv("QV_TERMINAL_TIMEOUT_MS", "400");
    TerminalControl c;
    const auto t0 = Clock::now();
    EXPECT_FALSE(c.ConnectNetwork(Loopback(), sim.port));
    EXPECT_EQ(Code(c), kErrorTimeout);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));
    UnsetEnv("QV_TERMINAL_TIMEOUT_MS");
}

// A full terminal (5,000 users with 10 templates of 2048 bytes: more data than one frame may
// hold) is backed up and restored through its data file, piece by piece.
TEST(TerminalSim, AFullTerminalsDataMakesTheRoundTrip) {
    // The round trip is what counts here, not the deadline: the simulator gathers a full
    // terminal's data before it answers, which takes seconds in a sanitizer's build on a busy
    // machine.
    SetEnv("QV_TERMINAL_TIMEOUT_MS", "60000");
    Sim source({"--users", "5000", "--templates-per-user", "10", "--template-size", "2048", "--seed", "8"});
    Sim target({"--users", "1", "--seed", "9"});
    TempDir dir;
    const std::string file = dir.file("full.dbin");
    TerminalControl a, b;
    ASSERT_TRUE(a.ConnectNetwork(Loopback(), source.port));
    ASSERT_TRUE(a.BackupData(platform::Utf8ToUtf16(file)));
    EXPECT_GT(std::filesystem::file_size(file), static_cast<uintmax_t>(kMaxPayload));
    ASSERT_TRUE(b.ConnectNetwork(Loopback(), target.port));
    ASSERT_TRUE(b.RestoreData(platform::Utf8ToUtf16(file)));
    int32_t users = 0, templates = 0;
    ASSERT_TRUE(b.GetDeviceStatus(1, 2, &users));
    ASSERT_TRUE(b.GetDeviceStatus(1, 3, &templates));
    EXPECT_EQ(users, 5000);
    EXPECT_EQ(templates, 50000);
    UnsetEnv("QV_TERMINAL_TIMEOUT_MS");
}

// The built-in client sends a restore's users in batches (one exchange each, 64 users at the
// most): the restore says the same, line for line, and leaves the terminal as the calls one at
// a time leave it, with refusals of users or templates by the terminal, a template refused before
// it is sent, and more users than one exchange carries.
TEST(TerminalSim, ARestoreInBatchesSaysAndWritesWhatOneCallAtATimeDoes) {
    // The calls one at a time, as a control without batches makes them.
    class OneAtATime final : public TerminalControl {
    public:
        std::vector<UserWritten> WriteUsers(int32_t machine, const std::vector<UserRecord>& users) override {
            return ITerminalControl::WriteUsers(machine, users);  // NOLINT: the interface's own loop
        }
    };
    TempDir dir;
    const std::string file = dir.file("users.dat");
    {
        Sim source({"--users", "150", "--templates-per-user", "3", "--seed", "5"});
        TerminalControl c;
        BackupTool tool(c, [](const std::string&) {});
        ASSERT_TRUE(tool.ConnectClick("127.0.0.1", std::to_string(source.port), "", ""));
        ASSERT_TRUE(tool.BackupUsers(file));
    }
    // And a user with a template no terminal takes.
    WriteFile(file, ReadFile(file) + "[Users_60000]\r\nName=Long\r\nFPT_2=" + std::string(2 * 2049, 'A') + "\r\n");
    for (const std::vector<std::string>& refusals :
         {std::vector<std::string>{}, std::vector<std::string>{"--refuse", "10"}, std::vector<std::string>{"--refuse", "9"}}) {
        SCOPED_TRACE(refusals.empty() ? "nothing refused" : "refused: " + refusals[1]);
        std::vector<std::string> logs[2];
        int32_t counts[2][2] = {};
        for (int batched = 0; batched < 2; ++batched) {
            std::vector<std::string> args = {"--users", "1", "--seed", "9"};
            args.insert(args.end(), refusals.begin(), refusals.end());
            Sim target(args);
            std::unique_ptr<TerminalControl> c =
                batched ? std::make_unique<TerminalControl>() : std::make_unique<OneAtATime>();
            BackupTool tool(*c, [&](const std::string& l) { logs[batched].push_back(l); });
            ASSERT_TRUE(tool.ConnectClick("127.0.0.1", std::to_string(target.port), "", ""));
            logs[batched].clear();
            EXPECT_FALSE(tool.RestoreUsers(file)) << "the long template fails the restore";
            ASSERT_TRUE(c->GetDeviceStatus(1, 2, &counts[batched][0]));
            ASSERT_TRUE(c->GetDeviceStatus(1, 3, &counts[batched][1]));
        }
        EXPECT_EQ(logs[1], logs[0]);
        EXPECT_EQ(counts[1][0], counts[0][0]);
        EXPECT_EQ(counts[1][1], counts[0][1]);
        const bool users_refused = !refusals.empty() && refusals[1] == "9";
        EXPECT_EQ(logs[1].size(), 150u * 3u + 2u + (users_refused ? 151u : 0u))
            << "a line per template, one per refused user, and the counts";
    }
}

// The data goes over in more than one piece (each sent before the answer to the one before):
// a fault anywhere in the file is found by the end, and the terminal keeps what it had.
TEST(TerminalSim, ADamagedOrCutDataFileChangesNothing) {
    Sim sim({"--users", "300", "--templates-per-user", "2", "--template-size", "2048"});
    TerminalControl c;
    ASSERT_TRUE(c.ConnectNetwork(Loopback(), sim.port));
    TempDir dir;
    const std::string good = dir.file("data.dbin");
    ASSERT_TRUE(c.BackupData(std::u16string(good.begin(), good.end())));
    const std::string bytes = ReadFile(good);
    ASSERT_GT(bytes.size(), static_cast<size_t>(kDataPiece));
    ASSERT_TRUE(c.WriteUserInfo(1, 50000, u"after the backup", u"", 0, kTrue));
    const auto before = Snapshot(c);
    std::string flipped = bytes;
    flipped[flipped.size() / 2] ^= 0x01;
    const std::pair<const char*, std::string> damaged[] = {
        {"flipped.dbin", flipped}, {"cut.dbin", bytes.substr(0, bytes.size() - 10)}, {"empty.dbin", ""},
        {"foreign.dbin", "not a data file at all"}, {"longer.dbin", bytes + "x"}};
    for (const auto& [name, content] : damaged) {
        const std::string path = dir.file(name);
        WriteFile(path, content);
        EXPECT_FALSE(c.RestoreData(std::u16string(path.begin(), path.end()))) << name;
        EXPECT_EQ(Code(c), kErrorDamagedFile) << name;
    }
    EXPECT_EQ(Snapshot(c), before);
    ASSERT_TRUE(c.RestoreData(std::u16string(good.begin(), good.end())));
    EXPECT_EQ(Snapshot(c).count(50000), 0u) << "the good file restores the state of its backup";
}

TEST(TerminalSim, UsersBackedUpFromOneTerminalAndRestoredIntoAnotherAreTheSame) {
    Sim from({"--users", "30", "--seed", "11", "--template-size", "2048"});
    Sim to({});
    TerminalControl a, b;
    ASSERT_TRUE(a.ConnectNetwork(Loopback(), from.port));
    ASSERT_TRUE(b.ConnectNetwork(Loopback(), to.port));
    TempDir dir;
    std::vector<std::string> log;
    BackupTool source(a, [&](const std::string& l) { log.push_back(l); });
    BackupTool target(b, [&](const std::string& l) { log.push_back(l); });
    source.ConnectClick("127.0.0.1", std::to_string(from.port), "", "");
    target.ConnectClick("127.0.0.1", std::to_string(to.port), "", "");
    ASSERT_TRUE(source.BackupUsers(dir.file("yedek.dat")));
    ASSERT_TRUE(target.RestoreUsers(dir.file("yedek.dat")));
    const auto original = Snapshot(a), copy = Snapshot(b);
    EXPECT_EQ(original.size(), 30u);
    EXPECT_EQ(copy, original);
}

TEST(TerminalSim, TheCommandLineCompanionReportsFailureByItsStatus) {
    Sim sim({"--users", "2"});
    TempDir dir;
    auto run = [&](std::vector<std::string> args) {
        auto child = platform::ChildProcess::Start(platform::ProgramDirectory() + "termbackup-cli", args);
        std::string out;
        while (auto line = child->ReadLine(20000)) out += *line + "\n";
        return std::make_pair(child->Wait(20000).value_or(-1), out);
    };
    const std::string tcp = "127.0.0.1:" + std::to_string(sim.port);
    auto [code, out] = run({"--tcp", tcp, "backup-data", dir.file("d.dbin")});
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("Backup Data to File: \"" + dir.file("d.dbin") + "\" OK.\n"), std::string::npos) << out;
    WriteFile(dir.file("bad.dbin"), "damaged");
    std::tie(code, out) = run({"--tcp", tcp, "restore-data", dir.file("bad.dbin")});
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("RestoreData Error, Code=-210\n"), std::string::npos) << out;
    std::tie(code, out) = run({"--tcp", "127.0.0.1:1", "info"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("! ConnectDevice ErrorNo.=-201\n \n"), std::string::npos) << out;
    std::tie(code, out) = run({"info"});
    EXPECT_EQ(code, 2);
    std::tie(code, out) = run({"--tcp", tcp, "restore-users", dir.file("none.dat")});
    EXPECT_EQ(code, 1) << "a file to restore from that is missing";
    WriteFile(dir.file("empty.dat"), "[Settings]\r\n");
    std::tie(code, out) = run({"--tcp", tcp, "restore-users", dir.file("empty.dat")});
    EXPECT_EQ(code, 1) << "a file without users";
    EXPECT_NE(out.find("Restore Users: no user section in " + dir.file("empty.dat") + ".\n"), std::string::npos) << out;
    // A terminal that refuses every user: the restore says so, counts nothing as restored, and
    // fails.
    {
        Sim source({"--users", "3", "--seed", "2"});
        ASSERT_EQ(run({"--tcp", "127.0.0.1:" + std::to_string(source.port), "backup-users", dir.file("u.dat")}).first, 0);
        Sim refusing({"--refuse", "9"});
        std::tie(code, out) = run({"--tcp", "127.0.0.1:" + std::to_string(refusing.port), "restore-users", dir.file("u.dat")});
        EXPECT_EQ(code, 1);
        EXPECT_NE(out.find("WriteUserInfo Fail: User=1, Error=-206\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\nRestore Users: 0 users, "), std::string::npos) << out;
        EXPECT_NE(out.find("; refused: 3 users, "), std::string::npos) << out;
    }
    // A terminal that answers ever so slowly cannot hold a scheduled backup past --max-time; the
    // earlier backup stays.
    {
        Sim slow({"--users", "5", "--delay-ms", "1500"});
        WriteFile(dir.file("kept.dat"), "earlier");
        const auto t0 = std::chrono::steady_clock::now();
        std::tie(code, out) = run({"--tcp", "127.0.0.1:" + std::to_string(slow.port), "--max-time", "1", "backup-users",
                                   dir.file("kept.dat")});
        EXPECT_EQ(code, 1);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
        EXPECT_EQ(ReadFile(dir.file("kept.dat")), "earlier");
        EXPECT_EQ(run({"--tcp", tcp, "--max-time", "soon", "info"}).first, 2);
    }
    // Which control: the first line says; an installed one that is not there is a failure, an
    // unknown kind a wrong command line.
    std::tie(code, out) = run({"--tcp", tcp, "--control", "builtin", "info"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.rfind("Terminal control: built-in\nDevice Connected.\n", 0), 0u) << out;
    std::tie(code, out) = run({"--tcp", tcp, "info"});
    EXPECT_EQ(out.rfind("Terminal control: built-in (no terminal control is registered)\n", 0), 0u) << out;
    std::tie(code, out) = run({"--tcp", tcp, "--control", "installed", "info"});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, "");
    std::tie(code, out) = run({"--tcp", tcp, "--control", "other", "info"});
    EXPECT_EQ(code, 2);
    std::tie(code, out) = run({"--help"});
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("usage: termbackup-cli"), std::string::npos) << out;
    EXPECT_NE(out.find("QV_TERMINAL_TIMEOUT_MS"), std::string::npos);
    EXPECT_NE(out.find("QV_COM<n>"), std::string::npos);
    EXPECT_NE(out.find("--control KIND"), std::string::npos);
}

}  // namespace
}  // namespace qv::test
