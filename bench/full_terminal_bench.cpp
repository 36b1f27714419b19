// A full terminal: 5,000 users with 10 templates of 2048 bytes each (about 100 MB of templates,
// a 205 MB user file, a data file above the 64 MiB a frame may hold) on terminal-sim over
// loopback TCP. The time and the peak memory of each of the four operations, each run in a
// process of its own so that its peak is its own, five times: the minimum and the median time
// (the goals are judged on the median) and the largest peak. Goals: the user restore within 64 MB and 1 s;
// the data backup and restore within twice what moving their bytes costs here (about 0.10 s and
// 0.08 s for the transfer and the file's write: 0.20 s and 0.16 s).
//
//   full_terminal_bench            runs the four operations and prints the table
//   full_terminal_bench OP PORT DIR  (internal) one operation against the simulator at PORT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system_info.h"
#include "termbackup/backup_tool.h"
#include "termbackup/terminal_client.h"

using namespace qv::term;
using Clock = std::chrono::steady_clock;

namespace {

int RunOne(const std::string& op, const std::string& port, const std::string& dir) {
    TerminalControl control;
    BackupTool tool(control, [](const std::string&) {});
    if (!tool.ConnectClick("127.0.0.1", port, "", "")) return 1;
    const std::string users = dir + "/yedek.dat", data = dir + "/veri.dbin";
    const auto t0 = Clock::now();
    bool ok = false;
    if (op == "backup-users") ok = tool.BackupUsers(users);
    if (op == "restore-users") ok = tool.RestoreUsers(users);
    if (op == "backup-data") ok = tool.BackupData(data);
    if (op == "restore-data") ok = tool.RestoreData(data);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%.3f %llu\n", seconds, static_cast<unsigned long long>(qv::platform::PeakMemoryBytes()));
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4) return RunOne(argv[1], argv[2], argv[3]);
    const std::string program = qv::platform::ProgramDirectory();
    auto sim = qv::platform::ChildProcess::Start(
        program + "terminal-sim",
        {"--tcp", "127.0.0.1:0", "--users", "5000", "--templates-per-user", "10", "--template-size", "2048"});
    const auto line = sim ? sim->ReadLine(60000) : std::nullopt;
    if (!line) return 1;
    const std::string port = line->substr(14);
    const auto dir = std::filesystem::temp_directory_path() / ("full-terminal-bench-" + port);
    std::filesystem::create_directories(dir);
    std::printf("full terminal: 5,000 users x 10 templates x 2048 bytes over loopback TCP\n");
    std::printf("%-14s %17s %12s %14s\n", "operation", "time (min / median)", "peak memory", "file");
    constexpr int kRuns = 5;
    int failures = 0;
    for (const char* op : {"backup-users", "restore-users", "backup-data", "restore-data"}) {
        std::vector<double> times;
        unsigned long long peak = 0;
        for (int run = 0; run < kRuns; ++run) {
            auto child = qv::platform::ChildProcess::Start(program + "full_terminal_bench", {op, port, dir.string()});
            const auto result = child ? child->ReadLine(600000) : std::nullopt;
            const auto code = child ? child->Wait(600000) : std::nullopt;
            double seconds = 0;
            unsigned long long run_peak = 0;
            if (!result || !code || *code != 0 || std::sscanf(result->c_str(), "%lf %llu", &seconds, &run_peak) != 2)
                break;
            times.push_back(seconds);
            peak = std::max(peak, run_peak);
        }
        if (times.size() != kRuns) {
            std::printf("%-14s failed\n", op);
            ++failures;
            continue;
        }
        std::sort(times.begin(), times.end());
        const double median = times[kRuns / 2];
        const bool users = std::string(op).find("users") != std::string::npos;
        const auto size = std::filesystem::file_size(dir / (users ? "yedek.dat" : "veri.dbin"));
        const std::string name = op;
        std::string goals;
        auto goal = [&](const char* text, bool met) { goals += std::string("   goal ") + text + (met ? " ok" : " MISSED"); };
        if (name == "restore-users") {
            goal("<= 64 MB", peak <= 64e6);
            goal("<= 1.00 s", median <= 1.0);
        } else if (name == "backup-data") {
            goal("<= 0.20 s", median <= 0.20);
        } else if (name == "restore-data") {
            goal("<= 0.16 s", median <= 0.16);
        }
        std::printf("%-14s %6.2f / %6.2f s %9.1f MB %11.1f MB%s\n", op, times.front(), median, peak / 1e6, size / 1e6,
                    goals.c_str());
    }
    sim->Kill();
    std::filesystem::remove_all(dir);
    return failures ? 1 : 0;
}
