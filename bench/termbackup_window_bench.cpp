// termbackup_window_bench: a user restore through the Win32 window, which lets window messages
// through once per user and shows every status line, against the same restore without a window
// (the command-line tool's path), on the same terminal-sim. Prints both times and their ratio.
//
//   termbackup_window_bench.exe HOST:PORT     (under Wine; the simulator runs on Linux, e.g.
//   terminal-sim --tcp 127.0.0.1:0 --users 500 --templates-per-user 10)
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/test_env.h"
#include "support/win32_harness.h"
#include "termbackup/backup_tool.h"
#include "termbackup/terminal_client.h"
#include "termbackup/win32_window.h"

using namespace qv;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: termbackup_window_bench HOST:PORT\n");
        return 2;
    }
    const std::string endpoint = argv[1];
    const std::string host = endpoint.substr(0, endpoint.find(':')), port = endpoint.substr(endpoint.find(':') + 1);
    test::TempDir dir;
    const std::string file = dir.file("users.dat");
    int lines = 0;
    {
        term::TerminalControl control;
        term::BackupTool tool(control, [&](const std::string&) { ++lines; });
        if (!tool.ConnectClick(host, port, "", "") || !tool.BackupUsers(file)) {
            std::fprintf(stderr, "the simulator at %s did not give its users\n", endpoint.c_str());
            return 1;
        }
    }
    double without = 0;
    {
        term::TerminalControl control;
        term::BackupTool tool(control, [&](const std::string&) {});
        tool.ConnectClick(host, port, "", "");
        const auto t0 = Clock::now();
        tool.RestoreUsers(file);
        without = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    term::Win32Form form(std::make_unique<term::TerminalControl>());
    form.Create();
    test::win32::Pump(50);
    test::win32::Click(form.Control("sbtnTCPIP"));
    SetWindowTextW(form.Control("edtNetAddress"), platform::Wide(host).c_str());
    SetWindowTextW(form.Control("edtNetPort"), platform::Wide(port).c_str());
    test::win32::Click(form.Control("btnConnect"), 300);
    test::win32::BoxAnswerer answerer;
    // The file dialog's own time (shown and answered, the restore cancelled there), which the
    // restore's figure leaves out.
    auto t0 = Clock::now();
    test::win32::Click(form.Control("BitBtn2"), 0);
    const double dialog = std::chrono::duration<double>(Clock::now() - t0).count();
    answerer.AnswerFiles({file});
    t0 = Clock::now();
    test::win32::Click(form.Control("BitBtn2"), 0);  // returns when the restore has ended
    const double with = std::chrono::duration<double>(Clock::now() - t0).count() - dialog;
    const LRESULT shown = SendMessageW(form.Control("StatusLog"), LB_GETCOUNT, 0, 0);
    std::printf("user restore, %ld status lines: without a window %.2f s, in the window %.2f s (its file dialog's "
                "%.2f s left out), ratio %.2f\n",
                static_cast<long>(shown), without, with, dialog, with / without);
    return 0;
}
