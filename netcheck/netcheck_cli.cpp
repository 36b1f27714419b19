// netcheck-cli: the check tool without its window, for remote support and scripts. It drives the
// window's presenter over a view that prints: no logic of its own.
//
//   netcheck-cli --list            the computers of the network with their disk shares
//   netcheck-cli --check [HOST]    the check of HOST (this computer without it): the report lines
//   netcheck-cli --servers         the computers on which a database opens
//   netcheck-cli --check [HOST] --monitoring
//                                  the check as a monitoring plug-in: one status line, read-only
//
// Report lines are printed as the window shows them (a line feed inside a line as a blank); the
// texts of message boxes and error boxes follow "[message] " and "[error] ". Exit status 0 when
// the check passed every step (or the listing ran), 1 when it stopped at a step, 2 for a wrong
// command line.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "netcheck/backends.h"
#include "common/command_line.h"
#include "netcheck/presenter.h"

namespace qv::net {
namespace {

constexpr char kUsage[] =
    "usage: netcheck-cli (--list | --check [HOST] [--monitoring] | --servers | --help | --version)\n";
constexpr char kHelp[] =
    "\n"
    "The network and database check without its window.\n"
    "  --list          the computers of the network with their disk shares\n"
    "  --check [HOST]  the check of HOST (this computer without it): the report lines of the window,\n"
    "                  message and error boxes after \"[message] \" and \"[error] \"\n"
    "  --servers       the computers on which a database opens\n"
    "  --check [HOST] --monitoring\n"
    "                  the check for a monitoring system (Nagios, Icinga and their kin): one line,\n"
    "                  \"NETCHECK OK|WARNING|CRITICAL|UNKNOWN - what was found | performance data\"\n"
    "                  (the ping's round trip, each database's open time), exit status 0, 1, 2 or 3.\n"
    "                  Nothing is changed (the services file is not patched) and every step runs.\n"
    "                  WARNING: port 3050 not named gds_db in the services file, a database that\n"
    "                  opens but does not close. CRITICAL: no database server installed or running,\n"
    "                  no answer to a ping, a database that does not open. UNKNOWN: the check\n"
    "                  could not be made (also a wrong command line).\n"
    "\n"
    "Environment: QV_PROBE_TIMEOUT_MS, the deadline of one database probe (5000 by default).\n"
    "             QV_SMB_CONF (Linux), an SMB client configuration read after the system's; its\n"
    "             name service settings also resolve the names of the list.\n"
    "\n"
    "Exit status: 0 the check passed every step (or the list was made), 1 it stopped at a step,\n"
    "2 a wrong command line.\n";
constexpr qv::cli::Tool kTool{"netcheck-cli", kUsage, kHelp};

class PrintingView final : public NetcheckView {
public:
    std::string host;
    std::vector<std::string> report;
    bool interrupted = false;  // a message or an error box

    void RunLong(const std::function<void()>& work) override { work(); }
    void OnWindowThread(const std::function<void()>& f) override {
        std::lock_guard lock(mutex_);  // the server listing's probes run side by side
        f();
    }
    void StopTimer() override {}
    void ShowListing(const NetListing& listing) override { listing_ = &listing; }
    std::string HostText() override { return host; }
    void SetHost(const std::string& h) override { host = h; }
    void ClearReport() override { report.clear(); }
    void AppendReport(const std::string& line) override {
        std::string shown = line;
        for (char& c : shown)
            if (c == '\n') c = ' ';
        report.push_back(shown);
        std::printf("%s\n", shown.c_str());
        std::fflush(stdout);
    }
    void SetBusyShown(bool) override {}
    void SetScratchLines(const std::vector<std::string>&) override {}
    void SetScratchText(const std::string&) override {}
    void ShowMessage(const std::string& text, const std::string&) override {
        interrupted = true;
        std::printf("[message] %s\n", text.c_str());
    }
    void ShowError(const std::string& text) override {
        interrupted = true;
        std::printf("[error] %s\n", text.c_str());
    }

    void PrintTree() const {
        if (!listing_ || listing_->tree().empty()) {
            std::fprintf(stderr, "netcheck-cli: no computer of the network answered\n");
            return;
        }
        for (const TreeNode& computer : listing_->tree()) {
            std::printf("%s\n", computer.text.c_str());
            for (const TreeNode& share : computer.children) std::printf("  %s\n", share.text.c_str());
        }
    }

private:
    std::mutex mutex_;
    const NetListing* listing_ = nullptr;
};

}  // namespace
}  // namespace qv::net

int main(int argc, char** argv) {
    using namespace qv::net;
    if (int status; qv::cli::HelpOrVersion(kTool, argc, argv, &status)) return status;
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool check = mode == "--check";
    // --monitoring anywhere after --check: the monitoring conventions, a wrong line included.
    bool monitoring = false;
    for (int i = 2; i < argc; ++i) monitoring = monitoring || std::strcmp(argv[i], "--monitoring") == 0;
    if (check && monitoring) {
        std::string host;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--monitoring") == 0) continue;
            if (!host.empty() || argv[i][0] == '-') {
                std::printf("NETCHECK UNKNOWN - wrong command line: %s\n", argv[i]);
                return 3;
            }
            host = argv[i];
        }
        const NetcheckBackends backends = MakeSystemBackends();
        const MonitoringResult result = RunMonitoringCheck(*backends.system, host);
        std::printf("%s\n", MonitoringLine(result).c_str());
        return static_cast<int>(result.state);
    }
    if (!(mode == "--list" || mode == "--servers" || check))
        return qv::cli::UsageError(kTool, mode.empty() ? "no command" : "unknown option " + mode);
    if (argc > (check ? 3 : 2)) return qv::cli::UsageError(kTool, "too many arguments");
    PrintingView view;
    NetcheckPresenter presenter(view, MakeSystemBackends());
    if (check) {
        view.host = argc > 2 ? argv[2] : "";
        presenter.Button1Click();
        // Passed: every step reported its success, and no box had to say anything.
        bool passed = !view.interrupted && view.report.size() == 4;
        for (const std::string& line : view.report) passed = passed && line.rfind("HATA", 0) != 0;
        return passed ? 0 : 1;
    }
    presenter.Timer1Timer();  // the listing, as at the window's start
    if (mode == "--servers") presenter.Button2Click();
    view.PrintTree();
    return view.interrupted ? 1 : 0;
}
