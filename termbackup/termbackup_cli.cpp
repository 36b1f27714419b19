// termbackup-cli: the backup tool without its window, for scheduled backups.
//
//   termbackup-cli (--tcp HOST:PORT | --serial COMn [--baud N]) [--machine N]
//                  [--password N | --password-file FILE] [--control auto|installed|builtin]
//                  [--max-time SECONDS] [--quiet] [--keep N]
//                  (backup-users FILE | restore-users FILE | backup-data FILE | restore-data FILE | info)
//
// It connects as the window does, through the same terminal control (the one installed on the
// workstation when it is registered, else the built-in client, unless --control says), runs the
// operation, disconnects, and writes the same status lines to standard output (with --quiet
// nothing unless it fails, then the lines on standard error). Files it creates are its user's
// alone. With --keep N a backup goes to FILE's name with the date and time in it, and only the
// newest N such backups stay. The exit status is 0 on success, 1 when the connection or the
// operation failed (or a file to restore from is missing), 2 for a wrong command line.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "platform/com_client.h"
#include "platform/files.h"
#include "platform/process.h"
#include "termbackup/backup_tool.h"
#include "termbackup/control_choice.h"
#include "termbackup/profile_file.h"
#include "termbackup/protocol.h"

using namespace qv::term;

namespace {

constexpr char kUsage[] =
    "usage: termbackup-cli (--tcp HOST:PORT | --serial COMn [--baud N]) [--machine N]\n"
    "                      [--password N | --password-file FILE] [--control auto|installed|builtin]\n"
    "                      [--max-time SECONDS] [--quiet] [--keep N]\n"
    "                      (backup-users FILE | restore-users FILE | backup-data FILE |\n"
    "                       restore-data FILE | info)\n"
    "       termbackup-cli --site FILE [--control KIND] [--max-time SECONDS] [--quiet] [--keep N]\n";

constexpr char kHelp[] =
    "\n"
    "Connects to a time-attendance terminal as the window does, runs one operation, disconnects.\n"
    "  --tcp HOST:PORT   TCP/IP (the terminal's port is usually 4370)\n"
    "  --serial COMn     serial port n at --baud N bits per second (115200 by default)\n"
    "  --machine N       the terminal's number on a serial line (1 by default)\n"
    "  --password N      the connection password, when the terminal has one (other users of the\n"
    "                    machine see a command line: prefer --password-file or QV_TERMINAL_PASSWORD)\n"
    "  --password-file FILE  the connection password as the first line of FILE\n"
    "  --control KIND    which terminal control: the one installed and registered on this Windows\n"
    "                    workstation (installed), the built-in client of terminals that speak this\n"
    "                    tool's own protocol (builtin), or the installed one when it is registered,\n"
    "                    else the built-in one (auto, the default); the first status line says which\n"
    "  --max-time SECONDS  the whole run's bound: a terminal that answers ever so slowly cannot hold\n"
    "                    a scheduled backup for longer (it stops with status 1; no earlier backup\n"
    "                    file is replaced)\n"
    "  --quiet           no status lines when all goes well; when it fails, the status lines and\n"
    "                    the reason on standard error (for cron jobs and timers)\n"
    "  --keep N          backups only: write FILE's name with the date and time in it\n"
    "                    (users.dat becomes users-20261213-023000.dat) and remove the oldest of\n"
    "                    such backups beside it until N are left\n"
    "\n"
    "backup-users FILE   the users with their fingerprint templates into FILE\n"
    "restore-users FILE  the users of FILE into the terminal\n"
    "backup-data FILE    the terminal's data into FILE\n"
    "restore-data FILE   the data of FILE into the terminal\n"
    "info                the terminal's device information\n"
    "--site FILE         backs up the users and the data of every terminal of a site file, one\n"
    "                    section each:\n"
    "                      [Giris kapisi]\n"
    "                      connection = tcp:192.168.1.201:4370     (or serial:COM1:115200)\n"
    "                      machine = 1                             (the number on a serial line)\n"
    "                      directory = /var/backups/termbackup/giris\n"
    "                      password-file = /etc/termbackup/giris.password   (optional)\n"
    "                    into users-DATE-TIME.dat and data-DATE-TIME.dbin in the directory; the\n"
    "                    terminals of one line one after another, those of different lines at\n"
    "                    once; status lines after the terminal's name, then a summary (users,\n"
    "                    templates, data size, or the error of each); status 1 if any failed\n"
    "Backup files are created readable by their owner only: they hold passwords and fingerprints.\n"
    "\n"
    "Environment:\n"
    "  QV_TERMINAL_PASSWORD    the connection password, when no option gives one\n"
    "  QV_TERMINAL_TIMEOUT_MS  how long an exchange may wait for the terminal (5000 by default)\n"
    "  QV_COM<n>               on Linux, the device of serial port n (else /dev/ttyS<n-1>)\n"
    "\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done, 1 the connection or the operation failed, 2 a wrong command line.\n";

// The bound of a whole run: when it passes, the process ends with status 1. A file being written
// then stays beside its name, and the earlier backup of that name stays as it was.
class RunDeadline {
public:
    explicit RunDeadline(int seconds) {
        if (seconds <= 0) return;
        watcher_ = std::thread([this, seconds] {
            std::unique_lock lock(mutex_);
            if (cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) return;
            std::fprintf(stderr, "termbackup-cli: stopped after %d s (--max-time)\n", seconds);
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(1);
        });
    }
    ~RunDeadline() {
        if (!watcher_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        watcher_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread watcher_;
};

constexpr qv::cli::Tool kTool{"termbackup-cli", kUsage, kHelp};

int Usage(const std::string& what = {}) { return qv::cli::UsageError(kTool, what); }

// A number the command line gives, in the tool's own conversion.
bool NumberArgument(const std::string& text) {
    try {
        TextToInt(text);
        return true;
    } catch (const ToolError&) {
        return false;
    }
}

// What the built-in client's last code means ("-201 (the terminal could not be reached)"); empty
// for an installed control, whose codes are its maker's.
std::string Meaning(ITerminalControl& control, bool builtin) {
    if (!builtin) return {};
    int32_t code = 0;
    control.GetLastErrorCode(&code);
    const char* meaning = StatusMeaning(code);
    return *meaning ? std::to_string(code) + " (" + meaning + ")" : std::string();
}

// The fields of the window: address and port for TCP/IP, port name and machine for serial.
struct Fields {
    std::string address, port, baud, password;
};

struct Operation {
    std::string name;  // backup-users, restore-users, backup-data, restore-data or info
    std::string file;
};

struct SessionResult {
    bool ok = false;
    BackupTool::UserCounts users;  // of a user backup
    std::string reason;            // why it failed, in words, when that is known
};

// One terminal's session on this thread (the apartment of an installed control, which creates
// it and makes every call): the control chosen, its line first among the status lines, the
// connection with the window's fields, each operation in order until one fails, the disconnection.
SessionResult RunSession(ControlKind kind, const Fields& fields, const std::vector<Operation>& operations,
                         const BackupTool::Log& print, const BackupTool::UserProgress& progress) {
    SessionResult result;
    qv::platform::ComApartment apartment;
    try {
        ChosenControl chosen = ChooseControl(kind);
        ITerminalControl& control = *chosen.control;
        size_t lines = 0;  // status lines written so far
        print(chosen.status);
        BackupTool tool(control, [&](const std::string& line) {
            ++lines;
            print(line);
        });
        if (!tool.ConnectClick(fields.address, fields.port, fields.baud, fields.password)) {
            result.reason = Meaning(control, chosen.builtin);
            if (result.reason.empty()) result.reason = "the terminal could not be connected";
            return result;
        }
        result.ok = true;
        for (const Operation& op : operations) {
            const size_t lines_before = lines;
            if (op.name == "backup-users") result.ok = tool.BackupUsers(op.file, progress);
            else if (op.name == "restore-users") result.ok = tool.RestoreUsers(op.file, progress);
            else if (op.name == "backup-data") result.ok = tool.BackupData(op.file);
            else if (op.name == "restore-data") result.ok = tool.RestoreData(op.file);
            if (op.name == "backup-users" && !result.ok && lines == lines_before) {
                // A refused user list, which the window passes over in silence.
                int32_t code = 0;
                control.GetLastErrorCode(&code);
                print("! ReadAllUsers ErrorNo.=" + std::to_string(code));
            }
            if (op.name == "backup-users" && result.ok) result.users = tool.backed_up();
            if (!result.ok) {
                result.reason = Meaning(control, chosen.builtin);
                if (result.reason.empty()) result.reason = op.name + " failed";
                break;
            }
        }
        tool.ConnectClick(fields.address, fields.port, fields.baud, fields.password);  // disconnects
    } catch (const ToolError& e) {
        result.ok = false;
        result.reason = ErrorBoxText(e.what());
    }
    return result;
}

// The connection password of a file: its first line without the line end and the blanks around
// it. False when the file cannot be read.
bool ReadPasswordFile(const std::string& file, std::string* password) {
    std::string bytes;
    if (!qv::platform::ReadFileBytes(file, &bytes)) return false;
    bytes = bytes.substr(0, bytes.find_first_of("\r\n"));
    const size_t first = bytes.find_first_not_of(" \t");
    const size_t last = bytes.find_last_not_of(" \t");
    *password = first == std::string::npos ? std::string() : bytes.substr(first, last - first + 1);
    return true;
}

// A backup generation's name: FILE with the local date and time before its extension.
std::string GenerationName(const std::string& file, std::time_t now) {
    const std::filesystem::path path(file);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", std::localtime(&now));
    return (path.parent_path() / (path.stem().string() + stamp + path.extension().string())).string();
}

// Whether `name` is a generation of `file` (see GenerationName).
bool IsGenerationOf(const std::string& name, const std::filesystem::path& file) {
    const std::string stem = file.stem().string(), extension = file.extension().string();
    const size_t stamp = stem.size() + 1, length = stamp + 15 + extension.size();
    if (name.size() != length || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '-' ||
        name.compare(stamp + 15, std::string::npos, extension) != 0)
        return false;
    for (size_t i = 0; i < 15; ++i) {
        const char c = name[stamp + i];
        if (i == 8 ? c != '-' : (c < '0' || c > '9')) return false;
    }
    return true;
}

// Removes the oldest generations of `file` until `keep` are left; what cannot be removed is
// named on standard error.
void PruneGenerations(const std::string& file, int keep) {
    const std::filesystem::path path(file);
    const std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
    std::vector<std::filesystem::path> generations;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        if (IsGenerationOf(entry.path().filename().string(), path)) generations.push_back(entry.path());
    std::sort(generations.begin(), generations.end());  // the stamp sorts by time
    for (size_t i = 0; i + keep < generations.size(); ++i)
        if (!std::filesystem::remove(generations[i], error))
            std::fprintf(stderr, "termbackup-cli: %s: cannot remove this old backup: %s\n",
                         generations[i].string().c_str(), error.message().c_str());
}

// A terminal of a site file.
struct SiteTerminal {
    std::string name;
    std::string line;  // the line it is reached on, which carries one session at a time
    Fields fields;
    std::string directory;
};

// The terminals of a site file, one section each: "connection = tcp:HOST:PORT" or
// "serial:COMn[:BAUD]", "machine = N" (1 by default), "directory = PATH" and optionally
// "password-file = PATH". False, with the reason, when a section is not usable: then nothing runs.
bool ReadSite(const std::string& file, std::vector<SiteTerminal>* terminals, std::string* why) {
    ProfileFile site(file);
    if (!site.opened()) {
        *why = file + ": the site file cannot be read";
        return false;
    }
    for (const std::string& name : site.sections()) {
        const std::map<std::string, std::string> values = site.Values(name);
        auto value = [&](const char* key) {
            const auto found = values.find(key);
            return found == values.end() ? std::string() : found->second;
        };
        auto fail = [&](const std::string& text) {
            *why = file + ": [" + name + "]: " + text;
            return false;
        };
        SiteTerminal t{name, {}, {}, value("directory")};
        const std::string connection = value("connection");
        const std::string machine = value("machine").empty() ? "1" : value("machine");
        if (!NumberArgument(machine)) return fail("machine takes a number");
        if (connection.rfind("tcp:", 0) == 0 && connection.rfind(':') > 3) {
            const size_t colon = connection.rfind(':');
            t.fields = {connection.substr(4, colon - 4), connection.substr(colon + 1), "115200", ""};
            if (t.fields.address.empty() || !NumberArgument(t.fields.port)) return fail("connection = tcp:HOST:PORT");
            t.line = connection;
        } else if (connection.rfind("serial:", 0) == 0) {
            const std::string rest = connection.substr(7);
            const size_t colon = rest.find(':');
            t.fields = {rest.substr(0, colon), machine, colon == std::string::npos ? "115200" : rest.substr(colon + 1), ""};
            if (t.fields.address.empty() || !NumberArgument(t.fields.baud)) return fail("connection = serial:COMn:BAUD");
            t.line = "serial:" + AsciiLower(t.fields.address);
        } else {
            return fail("connection = tcp:HOST:PORT or serial:COMn:BAUD is missing");
        }
        if (t.directory.empty()) return fail("directory = PATH is missing");
        if (const std::string password_file = value("password-file"); !password_file.empty()) {
            if (!ReadPasswordFile(password_file, &t.fields.password)) return fail(password_file + ": cannot be read");
            if (!t.fields.password.empty() && !NumberArgument(t.fields.password))
                return fail(password_file + ": the password is no number");
        }
        terminals->push_back(std::move(t));
    }
    if (terminals->empty()) {
        *why = file + ": no terminal in the site file";
        return false;
    }
    return true;
}

// Backs up the users and the data of every terminal of the site into dated files in its
// directory: the terminals of one line one after another, those of different lines at once.
// The status lines go out with the terminal's name before them; a summary of every terminal
// ends the run. 0 when every backup succeeded.
int RunSite(const std::vector<SiteTerminal>& terminals, ControlKind kind, bool quiet, int keep) {
    std::mutex output;
    std::vector<SessionResult> results(terminals.size());
    std::vector<uintmax_t> data_sizes(terminals.size(), 0);
    std::vector<std::string> held(terminals.size());
    const std::time_t now = std::time(nullptr);
    auto run = [&](size_t i) {
        const SiteTerminal& t = terminals[i];
        auto print = [&](const std::string& line) {
            std::lock_guard lock(output);
            if (quiet) {
                held[i] += "[" + t.name + "] " + line + "\n";
                return;
            }
            std::printf("[%s] %s\n", t.name.c_str(), line.c_str());
            std::fflush(stdout);
        };
        const std::filesystem::path directory(qv::platform::NativePath(t.directory));
        std::error_code error;
        if (!std::filesystem::is_directory(directory, error)) {
            results[i].reason = t.directory + ": there is no such directory";
            return;
        }
        const std::string users = (directory / "users.dat").string(), data = (directory / "data.dbin").string();
        const std::string users_file = GenerationName(users, now), data_file = GenerationName(data, now);
        results[i] = RunSession(kind, t.fields, {{"backup-users", users_file}, {"backup-data", data_file}}, print, {});
        if (!results[i].ok) return;
        data_sizes[i] = std::filesystem::file_size(data_file, error);
        if (keep > 0) {
            PruneGenerations(users, keep);
            PruneGenerations(data, keep);
        }
    };
    // One thread per line; the terminals of a line in file order.
    std::map<std::string, std::vector<size_t>> lines;
    for (size_t i = 0; i < terminals.size(); ++i) lines[terminals[i].line].push_back(i);
    std::vector<std::thread> threads;
    for (const auto& [line, members] : lines)
        threads.emplace_back([&run, members = members] {
            for (size_t i : members) run(i);
        });
    for (std::thread& thread : threads) thread.join();

    bool all_ok = true;
    std::string summary;
    for (size_t i = 0; i < terminals.size(); ++i) {
        const SessionResult& r = results[i];
        all_ok = all_ok && r.ok;
        if (r.ok)
            summary += terminals[i].name + ": " + std::to_string(r.users.users) + " users, " +
                       std::to_string(r.users.templates) + " templates, " + std::to_string(data_sizes[i]) +
                       " bytes of data\n";
        else
            summary += terminals[i].name + ": failed: " + (r.reason.empty() ? "see its status lines" : r.reason) + "\n";
    }
    if (!quiet) {
        std::printf("Site backup:\n%s", summary.c_str());
    } else if (!all_ok) {
        for (size_t i = 0; i < terminals.size(); ++i)
            if (!results[i].ok) std::fputs(held[i].c_str(), stderr);
        std::fprintf(stderr, "Site backup:\n%s", summary.c_str());
    }
    return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (int status; qv::cli::HelpOrVersion(kTool, argc, argv, &status)) return status;
    std::string tcp, serial, baud = "115200", machine = "1", password, operation, file, control_kind = "auto";
    std::string max_time, password_file, keep_text, site;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--tcp") tcp = value();
        else if (a == "--serial") serial = value();
        else if (a == "--baud") baud = value();
        else if (a == "--machine") machine = value();
        else if (a == "--password") password = value();
        else if (a == "--control") control_kind = value();
        else if (a == "--max-time") max_time = value();
        else if (a == "--password-file") password_file = value();
        else if (a == "--keep") keep_text = value();
        else if (a == "--quiet") quiet = true;
        else if (a == "--site") site = value();
        else if (a.size() > 1 && a[0] == '-') return Usage("unknown option " + a);
        else if (operation.empty()) operation = a;
        else if (file.empty()) file = a;
        else return Usage("one operation and one file at the most");
    }
    if (!site.empty()) {
        if (!tcp.empty() || !serial.empty() || !operation.empty() || !password.empty() || !password_file.empty())
            return Usage("--site takes the terminals, their passwords and the operations from its file");
        const std::optional<ControlKind> site_kind = ParseControlKind(control_kind);
        if (!site_kind) return Usage("--control takes auto, installed or builtin");
        int site_keep = 0, site_max = 0;
        if (!keep_text.empty() && ((site_keep = TextToIntOr(keep_text, 0)) <= 0 ||
                                   keep_text.find_first_not_of("0123456789") != std::string::npos))
            return Usage("--keep takes a number of backups");
        if (!max_time.empty() && ((site_max = TextToIntOr(max_time, 0)) <= 0 ||
                                  max_time.find_first_not_of("0123456789") != std::string::npos))
            return Usage("--max-time takes a number of seconds");
        std::vector<SiteTerminal> terminals;
        std::string why;
        if (!ReadSite(site, &terminals, &why)) {
            std::fprintf(stderr, "termbackup-cli: %s\n", why.c_str());
            return 1;
        }
        qv::platform::CreateNewFilesPrivate();
        const RunDeadline deadline(site_max);
        return RunSite(terminals, *site_kind, quiet, site_keep);
    }
    if (tcp.empty() == serial.empty()) return Usage("give either --tcp or --serial");
    if (operation.empty()) return Usage("no operation");
    const std::optional<ControlKind> kind = ParseControlKind(control_kind);
    if (!kind) return Usage("--control takes auto, installed or builtin");
    for (const auto& [option, text] : {std::pair{"--baud", baud}, std::pair{"--machine", machine},
                                       std::pair{"--password", password}})
        if (!(text.empty() && std::string(option) == "--password") && !NumberArgument(text))
            return Usage(std::string(option) + " takes a number");
    int max_seconds = 0;
    if (!max_time.empty()) {
        max_seconds = TextToIntOr(max_time, 0);
        if (max_seconds <= 0 || max_time.find_first_not_of("0123456789") != std::string::npos)
            return Usage("--max-time takes a number of seconds");
    }
    int keep = 0;
    if (!keep_text.empty()) {
        keep = TextToIntOr(keep_text, 0);
        if (keep <= 0 || keep_text.find_first_not_of("0123456789") != std::string::npos)
            return Usage("--keep takes a number of backups");
        if (operation != "backup-users" && operation != "backup-data") return Usage("--keep is for backups");
    }
    if (!password.empty() && !password_file.empty()) return Usage("give either --password or --password-file");
    if (!password_file.empty()) {
        if (!ReadPasswordFile(password_file, &password)) {
            std::fprintf(stderr, "termbackup-cli: %s: the password file cannot be read\n", password_file.c_str());
            return 1;
        }
        if (!password.empty() && !NumberArgument(password)) {
            std::fprintf(stderr, "termbackup-cli: %s: the password is no number\n", password_file.c_str());
            return 1;
        }
    } else if (const char* from_environment = std::getenv("QV_TERMINAL_PASSWORD");
               password.empty() && from_environment && *from_environment) {
        password = from_environment;
        if (!NumberArgument(password)) {
            std::fprintf(stderr, "termbackup-cli: QV_TERMINAL_PASSWORD is no number\n");
            return 1;
        }
    }
    if (operation != "info" && operation != "backup-users" && operation != "restore-users" &&
        operation != "backup-data" && operation != "restore-data")
        return Usage("unknown operation " + operation);
    const bool needs_file = operation != "info";
    if (needs_file == file.empty()) return Usage(needs_file ? operation + " needs a file" : "info takes no file");

    // The fields of the window: address and port for TCP/IP, port name and machine for serial.
    std::string address, port;
    if (!tcp.empty()) {
        const auto colon = tcp.rfind(':');
        if (colon == std::string::npos) return Usage("--tcp takes HOST:PORT");
        address = tcp.substr(0, colon);
        port = tcp.substr(colon + 1);
    } else {
        address = serial;
        port = machine;
    }
    if ((operation == "restore-users" || operation == "restore-data") && !qv::platform::FileExists(file)) {
        std::fprintf(stderr, "termbackup-cli: %s: no such file\n", file.c_str());
        return 1;
    }
    // Backups hold passwords and fingerprints.
    qv::platform::CreateNewFilesPrivate();
    const std::string target = keep > 0 ? GenerationName(file, std::time(nullptr)) : file;
    const RunDeadline deadline(max_seconds);
    std::string held;  // with --quiet: the status lines, shown only when the run fails
    bool progress_shown = false;  // a progress line on standard error waits for its line end
    auto end_progress = [&progress_shown] {
        if (progress_shown) std::fputs("\n", stderr);
        progress_shown = false;
    };
    auto print = [&](const std::string& line) {
        if (quiet) {
            held += line + "\n";
            return;
        }
        end_progress();
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    // Progress for a person watching: users done of all, on standard error.
    const bool watched = !quiet && qv::platform::StandardErrorIsTerminal();
    auto progress = [watched, &progress_shown](int32_t done, int32_t total) {
        if (watched) {
            std::fprintf(stderr, "\r%d/%d users ", done, total);
            progress_shown = true;
        }
        return true;
    };
    std::vector<Operation> operations;
    if (operation != "info") operations.push_back({operation, target});
    const SessionResult result = RunSession(*kind, {address, port, baud, password}, operations, print, progress);
    end_progress();
    if (!result.ok) {
        // With --quiet what was held back comes now, then the reason.
        if (quiet) std::fputs(held.c_str(), stderr);
        if (!result.reason.empty()) std::fprintf(stderr, "termbackup-cli: %s\n", result.reason.c_str());
        return 1;
    }
    if (keep > 0) PruneGenerations(file, keep);
    return 0;
}
