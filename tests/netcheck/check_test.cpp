// The check as a table of scenarios over a scripted system: every report line, message and
// error text, in order, with the chain stopping where it must.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>

#include "netcheck/check.h"

namespace qv::test {
namespace {

using net::CheckError;
using net::ProbeResult;

// The texts as the users read them (UTF-8).
const std::string kNotInstalledReport = "Interbase veya FireBird Programı kurulmamış. Lütfen KOVI cd sinden Interbase60 veya FireBird programını kurunuz";
// Differs from kNotInstalledReport only by its line breaks and an added last sentence, so a
// scenario can tell the reported line from the thrown error.
const std::string kNotInstalledError = "Interbase veya FireBird Programı kurulmamış.\nLütfen KOVI cd sinden Interbase60 veya FireBird programını kurunuz\n Daha sonra bu programı tekrar çalıştırın...";
const std::string kNotRunningReport = "HATA:Veritabanı sunucusu açılamıyor. Denetim masasından Firebird server manager veya interbase manager programını çalıştırıp start butonuna basın ";
const std::string kNotRunningMessage = "HATA:Veritabanı sunucusu açılamıyor. Denetim masasından Firebird server manager veya interbase manager programını çalıştırıp start butonuna basın.\nTekrar kontrol butonuna basın";
const std::string kFirstEntry = "processler ilk kayda alınamadı";
// A TCP line is kTcpPrefix + host + kTcpMiddle + address + kTcpOk when the ping answers, and
// kTcpPrefix + host + kTcpFailed when it does not; tcp_ok in the scenario test is built this way.
const std::string kTcpPrefix = "TCP/IP bağlantısı ";
const std::string kTcpFailed = " bilgisayarı sağlanamadı. Lütfen bilgisayar satıcınızla bağlantıya geçiniz\n Ağ ayarı yapıldıktan sonra bu programı tekrar çalıştırın...";
const std::string kTcpMiddle = " bilgisayarı ile [";
const std::string kTcpOk = "] IP adresinden sağlandı";
const std::string kPortOpen = "Veritabanı portu açık";
// Reported before the services file is patched; the restart message then follows.
const std::string kPortClosed = "HATA:Veritabanı portu kapalı... açılmaya çalışılacak";
const std::string kRestart = "Lütfen bilgisayarınızı kapatıp tekrar açınız\nBilgisayarınızı açtıktan sonra bu programı tekrar çalıştırın";
const std::string kDershaneOk = "Dershane.gdb ile bağlantı sağlandı";
const std::string kDershaneFail = "HATA:Dershane.gdb ile bağlantı sağlanamadı";
const std::string kSmartOk = "Smart.gdb ile bağlantı sağlandı";
const std::string kSmartFail = "HATA:Smart.gdb ile bağlantı sağlanamadı";

// Every field starts in a passing state: the server key is present, a server process is listed,
// the ping gives eleven lines, netstat names the port, and none of the three services candidates
// exists yet. A scenario changes only what it needs. pinged and probed record the calls, and
// written_path and written record the last WriteLines.
struct FakeSystem final : net::CheckSystem {
    std::set<std::string> keys{net::kFirebirdKey};
    // The leading false says the first process entry was read; the scenario that sets it to true
    // gets the kFirstEntry message and the check carries on.
    net::ProcessList processes{false, {"init", "fbserver.exe", "bash"}};
    std::vector<std::string> ping = std::vector<std::string>(11, "reply");
    // The listening entry names the port by service name; a bare 3050 or an empty list makes the
    // check treat the port as closed.
    std::vector<std::string> netstat{"Proto  Local", "TCP    0.0.0.0:gds_db   LISTENING"};
    // A candidate exists only once a test puts it in files, so by default FileExists is false for
    // all three.
    std::vector<std::string> candidates{"a/services", "b/services", "c/services"};
    std::map<std::string, std::vector<std::string>> files;
    std::map<std::string, ProbeResult> databases;
    std::vector<std::string> pinged, probed;
    bool ping_unreadable = false;
    std::string written_path;
    std::vector<std::string> written;

    bool OpenServerKey(const std::string& key) override { return keys.count(key) != 0; }
    net::ProcessList Processes() override { return processes; }
    std::string ComputerName() override { return "LOCALPC"; }
    std::vector<std::string> PingOutput(const std::string& host) override {
        pinged.push_back(host);
        // Throws the check's own error type, which the monitoring check turns into the unknown
        // state.
        if (ping_unreadable) throw CheckError("the ping's output cannot be read");
        return ping;
    }
    std::vector<std::string> NetstatOutput() override { return netstat; }
    std::vector<std::string> ServicesCandidates() override { return candidates; }
    bool FileExists(const std::string& path) override { return files.count(path) != 0; }
    std::vector<std::string> ReadLines(const std::string& path) override { return files.at(path); }
    void WriteLines(const std::string& path, const std::vector<std::string>& lines) override {
        written_path = path;
        written = lines;
        // The lines are also stored in files, so a later run in the same test reads the patched
        // file back.
        files[path] = lines;
    }
    ProbeResult ProbeDatabase(const std::string& name) override {
        probed.push_back(name);
        const auto it = databases.find(name);
        // A database not named in databases connects.
        return it == databases.end() ? ProbeResult::kConnected : it->second;
    }
};

struct FakeUi final : net::CheckUi {
    std::vector<std::string> events;
    void ClearReport() override { events.push_back("clear"); }
    void Report(const std::string& line) override { events.push_back("report " + line); }
    void ShowMessage(const std::string& text, const std::string& caption) override {
        events.push_back("message[" + caption + "] " + text);
    }
};

// A thrown CheckError becomes a final "error ..." event, so each expected list shows where the
// chain stopped and with what text.
std::vector<std::string> RunCheck(FakeSystem& system, const std::string& host) {
    FakeUi ui;
    try {
        net::RunCheck(system, ui, host);
    } catch (const CheckError& e) {
        ui.events.push_back(std::string("error ") + e.what());
    }
    return ui.events;
}

TEST(Check, ScenariosGiveTheirLinesInOrderAndStopWhereTheyMust) {
    const std::string h = "SERVER1";
    const std::string tcp_ok = "report " + kTcpPrefix + h + kTcpMiddle + "10.0.0.5" + kTcpOk;
    struct Case {
        const char* name;
        std::function<void(FakeSystem&)> setup;
        std::vector<std::string> events;
    } cases[] = {
        {"nothing installed", [](FakeSystem& s) { s.keys.clear(); },
         {"clear", "report " + kNotInstalledReport, "error " + kNotInstalledError}},
        {"no server process", [](FakeSystem& s) { s.processes.executables = {"init", "bash"}; },
         {"clear", "report " + kNotRunningReport, "message[] " + kNotRunningMessage}},
        {"first process entry unreadable",
         [](FakeSystem& s) { s.processes = {true, {"x", "IBGuard.EXE"}}; },
         {"clear", "message[Hata] " + kFirstEntry, tcp_ok, "report " + kPortOpen, "report " + kDershaneOk,
          "report " + kSmartOk}},
        {"InterBase only, a name that holds a server name",
         [](FakeSystem& s) {
             // The second key alone is enough, and an executable whose name merely contains a
             // server name counts as the running server.
             s.keys = {net::kInterBaseKey};
             s.processes.executables = {"myibserverx"};
         },
         {"clear", tcp_ok, "report " + kPortOpen, "report " + kDershaneOk, "report " + kSmartOk}},
        {"ten ping lines are no answer", [](FakeSystem& s) { s.ping.resize(10); },
         {"clear", "report " + kTcpPrefix + h + kTcpFailed}},
        {"a third line without brackets", [](FakeSystem& s) { s.ping[2] = "Reply from nowhere"; },
         {"clear", "report " + kTcpPrefix + h + kTcpMiddle + kTcpOk, "report " + kPortOpen, "report " + kDershaneOk,
          "report " + kSmartOk}},
        {"port closed: the last existing services file is patched",
         [](FakeSystem& s) {
             // The port appears by number only. Of the two existing candidates, the last,
             // c/services, is patched (see the next test), and then the restart is asked for.
             s.netstat = {"TCP 0.0.0.0:3050 LISTENING"};
             s.files["b/services"] = {"echo 7/tcp"};
             s.files["c/services"] = {"ftp 21/tcp"};
         },
         {"clear", tcp_ok, "report " + kPortClosed, "message[] " + kRestart}},
        {"port closed and no services file",
         [](FakeSystem& s) { s.netstat.clear(); },
         {"clear", tcp_ok, "report " + kPortClosed, "error Cannot open file \"\". No such file or directory"}},
        {"the first database fails, the second is still probed",
         [h](FakeSystem& s) { s.databases[h + ":c:\\ders\\dershane.gdb"] = ProbeResult::kFailed; },
         {"clear", tcp_ok, "report " + kPortOpen, "report " + kDershaneFail, "report " + kSmartOk}},
        {"a failed disconnect follows its success line",
         [h](FakeSystem& s) { s.databases[h + ":c:\\ders\\smart.gdb"] = ProbeResult::kConnectedThenDisconnectFailed; },
         {"clear", tcp_ok, "report " + kPortOpen, "report " + kDershaneOk, "report " + kSmartOk,
          "report " + kSmartFail}},
    };
    for (auto& c : cases) {
        FakeSystem system;
        system.ping[2] = "Pinging SERVER1 [10.0.0.5] with 32 bytes of data:";
        c.setup(system);
        EXPECT_EQ(RunCheck(system, h), c.events) << c.name;
    }
}

TEST(Check, ThePortPatchAppendsItsLineToTheLastCandidateOnce) {
    FakeSystem system;
    system.netstat.clear();
    system.files["b/services"] = {"echo 7/tcp"};
    system.files["c/services"] = {"ftp 21/tcp"};
    RunCheck(system, "X");
    EXPECT_EQ(system.written_path, "c/services");
    // The existing lines stay in front and kServicesLine follows: the port's name, its number and
    // the protocol, padded with spaces to 43 characters.
    EXPECT_EQ(system.written, (std::vector<std::string>{"ftp 21/tcp", "gds_db           3050/tcp                  "}));
    EXPECT_EQ(std::string(net::kServicesLine).size(), 43u);
    EXPECT_TRUE(system.probed.empty()) << "the databases are not probed on this path";
    // Again while the port stays unnamed: the file keeps one line, and the restart is asked for.
    system.written_path.clear();
    const auto events = RunCheck(system, "X");
    EXPECT_EQ(system.written_path, "") << "nothing written";
    // Still the original line plus one: the line written by the first run is recognised and not
    // appended again.
    EXPECT_EQ(system.files["c/services"].size(), 2u);
    EXPECT_EQ(events.back(), "message[] " + kRestart) << "the restart is still asked for";
    // A line of the file's own, with a tab, an alias and a comment, counts as well.
    system.files["c/services"] = {"gds_db\t3050/tcp   interbase  # the database server"};
    RunCheck(system, "X");
    EXPECT_EQ(system.written_path, "");
}

TEST(Check, AnEmptyHostPingsThisComputerAndProbesByBarePath) {
    FakeSystem system;
    system.ping[2] = "[127.0.0.1]";
    const auto events = RunCheck(system, "");
    // An empty host makes the check ping ComputerName(), here LOCALPC, while the report line keeps
    // the empty host between its parts.
    EXPECT_EQ(system.pinged, (std::vector<std::string>{"LOCALPC"}));
    EXPECT_EQ(events[1], "report " + kTcpPrefix + kTcpMiddle + "127.0.0.1" + kTcpOk);
    // Without a host the database names are the bare paths; with PC7 each gets the PC7: prefix.
    EXPECT_EQ(system.probed, (std::vector<std::string>{"c:\\ders\\dershane.gdb", "c:\\ders\\smart.gdb"}));
    FakeSystem named;
    RunCheck(named, "PC7");
    EXPECT_EQ(named.probed, (std::vector<std::string>{"PC7:c:\\ders\\dershane.gdb", "PC7:c:\\ders\\smart.gdb"}));
}

TEST(Check, TheAddressIsWhatStandsBetweenTheFirstBrackets) {
    const std::pair<const char*, const char*> cases[] = {
        {"Pinging a [10.1.2.3] with", "10.1.2.3"}, {"no brackets", ""}, {"]x[", ""}, {"[open", ""},
        {"a[b]c]d", "b"},                          {"[]", ""},          {"", ""},    {"x]y[z]", ""},
    };
    // The address is the text between the first [ and the first ] of the line, and empty when
    // either is missing or the ] comes first: "a[b]c]d" gives b, while "x]y[z]" gives nothing
    // because its first ] stands before its [.
    for (const auto& [line, address] : cases) EXPECT_EQ(net::AddressIn(line), address) << line;
}

// The check as a monitoring system runs it: the state and the findings of each scenario, nothing
// written, each database probed when the server can answer.
TEST(MonitoringCheck, EveryScenarioGivesItsStateAndChangesNothing) {
    using net::MonitoringState;
    const std::string h = "SERVER1";
    struct Case {
        const char* name;
        std::function<void(FakeSystem&)> setup;
        MonitoringState state;
        // A part need only occur somewhere in the summary, so a case checks the findings it cares
        // about, not the whole text.
        std::vector<std::string> summary_parts;
        // Two when the server answers; none when it is not installed, not running, or silent to
        // the ping.
        size_t probes;
    } cases[] = {
        {"all well", [](FakeSystem&) {}, MonitoringState::kOk,
         {"SERVER1 [10.0.0.5] answers, the database port is named, Dershane.gdb opens, Smart.gdb opens"}, 2},
        {"nothing installed", [](FakeSystem& s) { s.keys.clear(); }, MonitoringState::kCritical, {"not installed"}, 0},
        {"no server process", [](FakeSystem& s) { s.processes.executables = {"bash"}; }, MonitoringState::kCritical,
         {"not running", "answers"}, 0},
        {"no answer to the ping", [](FakeSystem& s) { s.ping.resize(10); }, MonitoringState::kCritical,
         {"SERVER1 does not answer a ping"}, 0},
        {"port not named", [](FakeSystem& s) { s.netstat = {"TCP 0.0.0.0:3050 LISTENING"}; }, MonitoringState::kWarning,
         {"port 3050 is not named gds_db", "Smart.gdb opens"}, 2},
        {"a database that does not open",
         [h](FakeSystem& s) { s.databases[h + ":c:\\ders\\dershane.gdb"] = ProbeResult::kFailed; },
         MonitoringState::kCritical, {"Dershane.gdb does not open, SERVER1"}, 2},
        {"a database that does not close",
         [h](FakeSystem& s) { s.databases[h + ":c:\\ders\\smart.gdb"] = ProbeResult::kConnectedThenDisconnectFailed; },
         MonitoringState::kWarning, {"Smart.gdb opens but does not close"}, 2},
        {"the ping's output unreadable", [](FakeSystem& s) { s.ping_unreadable = true; }, MonitoringState::kUnknown,
         {"could not be made: the ping's output cannot be read"}, 0},
    };
    for (auto& c : cases) {
        FakeSystem system;
        system.ping[2] = "Pinging SERVER1 [10.0.0.5] with 32 bytes of data:";
        // With the reply lines of 3 ms and 5 ms the mean ping is 4.000ms, the value the OK line's
        // performance data must show.
        system.ping[3] = "Reply from 10.0.0.5: bytes=32 time=3ms TTL=128";
        system.ping[4] = "Reply from 10.0.0.5: bytes=32 time=5ms TTL=128";
        // A services file exists, so the check has something it could patch; the expectation below
        // proves it never does, even when the port is not named.
        system.files["c/services"] = {"ftp 21/tcp"};
        c.setup(system);
        const net::MonitoringResult result = net::RunMonitoringCheck(system, h);
        EXPECT_EQ(result.state, c.state) << c.name << ": " << result.summary;
        for (const std::string& part : c.summary_parts)
            EXPECT_NE(result.summary.find(part), std::string::npos) << c.name << ": " << result.summary;
        EXPECT_EQ(system.probed.size(), c.probes) << c.name;
        EXPECT_TRUE(system.written.empty()) << c.name << ": the services file was patched";
        if (c.state == MonitoringState::kOk) {
            // The line is the state, the summary, a bar, then each measurement as name=value;;;0.
            // The database open times vary, so only their form, three decimals and an s unit, is
            // matched.
            EXPECT_TRUE(std::regex_match(
                net::MonitoringLine(result),
                std::regex("NETCHECK OK - SERVER1 \\[10\\.0\\.0\\.5\\] answers, the database port is named, "
                           "Dershane\\.gdb opens, Smart\\.gdb opens \\| ping=4\\.000ms;;;0 "
                           "dershane_open=[0-9]+\\.[0-9]{3}s;;;0 smart_open=[0-9]+\\.[0-9]{3}s;;;0")))
                << net::MonitoringLine(result);
        }
    }
}

TEST(MonitoringCheck, PingTimesOfTheSystemsPingProgramsAndALineWithoutABar) {
    // Lines from different ping programs are read: 0.040 and 0.060 ms average to 0.05, "time<1ms"
    // counts as 1, and a reply line in another language still gives 7.
    EXPECT_EQ(net::MeanPingMilliseconds({"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.040 ms",
                                         "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.060 ms"}),
              0.05);
    EXPECT_EQ(net::MeanPingMilliseconds({"Reply from 10.0.0.5: bytes=32 time<1ms TTL=128"}), 1.0);
    EXPECT_EQ(net::MeanPingMilliseconds({"10.0.0.5 yan\xC4\xB1t\xC4\xB1: bayt=32 s\xC3\xBCre=7ms TTL=128"}), 7.0);
    // Lines with no time value, including a bare "time=", give no mean rather than 0.
    EXPECT_EQ(net::MeanPingMilliseconds({"Request timed out.", "time=", ""}), std::nullopt);
    // A "|" in a finding (a host name cannot hold one, an exception text can) would start the
    // performance data early.
    const net::MonitoringResult odd{net::MonitoringState::kUnknown, "a|b\nc", ""};
    // The bar becomes / and the newline a space; with empty performance data no bar follows the
    // summary.
    EXPECT_EQ(net::MonitoringLine(odd), "NETCHECK UNKNOWN - a/b c");
}

}  // namespace
}  // namespace qv::test
