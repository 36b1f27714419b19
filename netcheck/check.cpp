/*
 * Runs the database-server check in two forms. RunCheck walks installation, running process, ping
 * and port, reporting to a CheckUi and stopping at the first of these that fails, and then probes
 * the two databases. RunMonitoringCheck takes the same steps read-only and gathers a state, a
 * summary and performance items instead. Both reach the system only through CheckSystem, so the
 * order of calls here is what a fake must answer. AddressIn and MeanPingMilliseconds read ping
 * output, and MonitoringLine turns a MonitoringResult into one status line.
 */
#include "netcheck/check.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "netcheck/text.h"
#include "platform/ascii.h"

namespace qv::net {

namespace {

// Whether a services file's lines already name the database port: a line "gds_db 3050/tcp ..."
// (blanks or tabs between, any aliases or comment after).
bool NamesDatabasePort(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // Text from the first '#' on is dropped, so "gds_db 3050/tcp # fb" still splits into
        // gds_db and 3050/tcp; the comparison is case-sensitive.
        const std::vector<std::string> words = SplitWords(line.substr(0, line.find('#')), " \t");
        if (words.size() >= 2 && words[0] == "gds_db" && words[1] == "3050/tcp") return true;
    }
    return false;
}

// Upper case of the ASCII letters; the names and the marker looked for are ASCII.
std::string Upper(std::string s) { return platform::AsciiUpper(std::move(s)); }

// UTF-8 texts for the user: the ...Report forms go to the report list through Report, and the
// other forms go to a message box or a CheckError.
const char kNotInstalledReport[] =
    "Interbase veya FireBird Program\xC4\xB1 kurulmam\xC4\xB1\xC5\x9F. L\xC3\xBCtfen KOVI cd sinden Interbase60 veya "
    "FireBird program\xC4\xB1n\xC4\xB1 kurunuz";
const char kNotInstalledError[] =
    "Interbase veya FireBird Program\xC4\xB1 kurulmam\xC4\xB1\xC5\x9F.\nL\xC3\xBCtfen KOVI cd sinden Interbase60 veya "
    "FireBird program\xC4\xB1n\xC4\xB1 kurunuz\n Daha sonra bu program\xC4\xB1 tekrar \xC3\xA7\x61l\xC4\xB1\xC5\x9Ft\xC4\xB1r\xC4\xB1n...";
const char kNotRunningReport[] =
    "HATA:Veritaban\xC4\xB1 sunucusu a\xC3\xA7\xC4\xB1lam\xC4\xB1yor. Denetim masas\xC4\xB1ndan Firebird server manager "
    "veya interbase manager program\xC4\xB1n\xC4\xB1 \xC3\xA7\x61l\xC4\xB1\xC5\x9Ft\xC4\xB1r\xC4\xB1p start butonuna "
    "bas\xC4\xB1n ";
const char kNotRunningMessage[] =
    "HATA:Veritaban\xC4\xB1 sunucusu a\xC3\xA7\xC4\xB1lam\xC4\xB1yor. Denetim masas\xC4\xB1ndan Firebird server manager "
    "veya interbase manager program\xC4\xB1n\xC4\xB1 \xC3\xA7\x61l\xC4\xB1\xC5\x9Ft\xC4\xB1r\xC4\xB1p start butonuna "
    "bas\xC4\xB1n.\nTekrar kontrol butonuna bas\xC4\xB1n";
const char kFirstEntryFailed[] = "processler ilk kayda al\xC4\xB1namad\xC4\xB1";
// The ping report line is kTcpPrefix and the host, followed either by the failed suffix or by the
// OK middle, the address and the OK suffix.
const char kTcpPrefix[] = "TCP/IP ba\xC4\x9Flant\xC4\xB1s\xC4\xB1 ";
const char kTcpFailedSuffix[] =
    " bilgisayar\xC4\xB1 sa\xC4\x9Flanamad\xC4\xB1. L\xC3\xBCtfen bilgisayar sat\xC4\xB1\x63\xC4\xB1n\xC4\xB1zla "
    "ba\xC4\x9Flant\xC4\xB1ya ge\xC3\xA7iniz\n A\xC4\x9F ayar\xC4\xB1 yap\xC4\xB1ld\xC4\xB1ktan sonra bu "
    "program\xC4\xB1 tekrar \xC3\xA7\x61l\xC4\xB1\xC5\x9Ft\xC4\xB1r\xC4\xB1n...";
const char kTcpOkMiddle[] = " bilgisayar\xC4\xB1 ile [";
const char kTcpOkSuffix[] = "] IP adresinden sa\xC4\x9Fland\xC4\xB1";
const char kPortOpen[] = "Veritaban\xC4\xB1 portu a\xC3\xA7\xC4\xB1k";
const char kPortClosed[] = "HATA:Veritaban\xC4\xB1 portu kapal\xC4\xB1... a\xC3\xA7\xC4\xB1lmaya \xC3\xA7\x61l\xC4\xB1\xC5\x9F\xC4\xB1lacak";
const char kRestartMessage[] =
    "L\xC3\xBCtfen bilgisayar\xC4\xB1n\xC4\xB1z\xC4\xB1 kapat\xC4\xB1p tekrar a\xC3\xA7\xC4\xB1n\xC4\xB1z\n"
    "Bilgisayar\xC4\xB1n\xC4\xB1z\xC4\xB1 a\xC3\xA7t\xC4\xB1ktan sonra bu program\xC4\xB1 tekrar "
    "\xC3\xA7\x61l\xC4\xB1\xC5\x9Ft\xC4\xB1r\xC4\xB1n";

// Probes host:path, or the path alone when host is empty; host "SRV" with kFirstDatabase gives
// SRV:c:\ders\dershane.gdb. A probe that connected but could not disconnect reports both lines, ok
// first.
void Probe(CheckSystem& system, CheckUi& ui, const std::string& host, const char* path, const char* ok,
           const char* failed) {
    std::string name;
    if (!host.empty()) name = host + ":";
    name += path;
    switch (system.ProbeDatabase(name)) {
        case ProbeResult::kConnected: ui.Report(ok); break;
        case ProbeResult::kConnectedThenDisconnectFailed:
            ui.Report(ok);
            ui.Report(failed);
            break;
        case ProbeResult::kFailed: ui.Report(failed); break;
    }
}

}  // namespace

std::string AddressIn(const std::string& line) {
    const size_t open = line.find('['), close = line.find(']');
    const long p = open == std::string::npos ? 0 : static_cast<long>(open) + 1;  // 1-based, 0 when none
    const long q = close == std::string::npos ? 0 : static_cast<long>(close) + 1;
    const long count = q - p - 1;
    if (count < 1 || p + 1 > static_cast<long>(line.size())) return {};
    return line.substr(static_cast<size_t>(p), static_cast<size_t>(count));  // cut at the end
}

// A missing server key throws CheckError after its report line. A server not running, a ping with
// too few lines or an unnamed port each return early, so the databases are probed only after all
// four pass.
void RunCheck(CheckSystem& system, CheckUi& ui, const std::string& host) {
    ui.ClearReport();
    // Server installed.
    if (!system.OpenServerKey(kFirebirdKey) && !system.OpenServerKey(kInterBaseKey)) {
        ui.Report(kNotInstalledReport);
        throw CheckError(kNotInstalledError);
    }
    // Server running: every process is visited; a name that holds one of the four counts.
    ProcessList processes = system.Processes();
    // A failed first entry is only shown; the executables that were listed are still searched.
    if (processes.first_entry_failed) ui.ShowMessage(kFirstEntryFailed, "Hata");
    bool running = false;
    for (const std::string& exe : processes.executables) {
        // Upper-casing lets fbserver.exe contain FBSERVER; a substring anywhere in the name is
        // enough.
        const std::string upper = Upper(exe);
        for (const char* name : kServerProcesses)
            if (upper.find(name) != std::string::npos) running = true;
    }
    if (!running) {
        ui.Report(kNotRunningReport);
        ui.ShowMessage(kNotRunningMessage);
        return;
    }
    // Ping.
    const std::string ping_host = host.empty() ? system.ComputerName() : host;
    const std::vector<std::string> ping = system.PingOutput(ping_host);
    // The scratch gets the whole output, then the third line, then the address taken from it, even
    // when the ping is then judged failed.
    ui.ScratchLines(ping);
    const std::string third = ping.size() >= 3 ? ping[2] : std::string();
    ui.ScratchText(third);
    const std::string address = AddressIn(third);
    ui.ScratchText(address);
    // Fewer than kLeastPingLines (11) lines count as no answer; only the count decides, not
    // whether an address was found.
    if (ping.size() < kLeastPingLines) {
        ui.Report(kTcpPrefix + host + kTcpFailedSuffix);
        return;
    }
    ui.Report(kTcpPrefix + host + kTcpOkMiddle + address + kTcpOkSuffix);
    // Port.
    bool port_found = false;
    const std::vector<std::string> netstat = system.NetstatOutput();
    ui.ScratchLines(netstat);
    for (const std::string& line : netstat) {
        // Upper-casing lets a lower-case gds_db in netstat's output match kPortMarker; the first
        // matching line ends the search.
        if (Upper(line).find(kPortMarker) != std::string::npos) {
            ui.Report(kPortOpen);
            port_found = true;
            break;
        }
    }
    if (!port_found) {
        ui.Report(kPortClosed);
        // Of the candidates that exist, the last one in ServicesCandidates' order is the one
        // patched.
        std::string services;
        for (const std::string& candidate : system.ServicesCandidates())
            if (system.FileExists(candidate)) services = candidate;  // the last one that exists
        // With no existing candidate the check ends here, before anything is read or written.
        if (services.empty()) throw CheckError("Cannot open file \"\". No such file or directory");
        std::vector<std::string> lines = system.ReadLines(services);
        // A check run again while the port stays unnamed (a system that does not read this file,
        // or one not restarted yet) finds the line there and adds no second one.
        if (!NamesDatabasePort(lines)) {
            // kServicesLine goes at the end, and WriteLines replaces the whole file with the lines
            // read plus this one.
            lines.push_back(kServicesLine);
            ui.ScratchLines(lines);
            system.WriteLines(services, lines);
        } else {
            ui.ScratchLines(lines);
        }
        // Whether or not a line was added, the check asks for a restart and ends without probing
        // the databases.
        ui.ShowMessage(kRestartMessage);
        return;
    }
    // The two databases, the second whatever the first gave.
    Probe(system, ui, host, kFirstDatabase, "Dershane.gdb ile ba\xC4\x9Flant\xC4\xB1 sa\xC4\x9Fland\xC4\xB1",
          "HATA:Dershane.gdb ile ba\xC4\x9Flant\xC4\xB1 sa\xC4\x9Flanamad\xC4\xB1");
    Probe(system, ui, host, kSecondDatabase, "Smart.gdb ile ba\xC4\x9Flant\xC4\xB1 sa\xC4\x9Fland\xC4\xB1",
          "HATA:Smart.gdb ile ba\xC4\x9Flant\xC4\xB1 sa\xC4\x9Flanamad\xC4\xB1");
}

// Each line adds at most one reply: the marks are tried in kMarks order, and the first one present
// ends the search for that line even when no number follows it. Lines with time=0.045 ms and
// time=0.055 ms give a sum of 0.1 over 2 replies, so 0.05; time<1ms counts as 1.
std::optional<double> MeanPingMilliseconds(const std::vector<std::string>& lines) {
    // The marks of a reply's round trip in the outputs of the systems' ping programs.
    static const char* const kMarks[] = {"time=", "time<", "s\xC3\xBCre=", "s\xC3\xBCre<"};
    double sum = 0;
    int replies = 0;
    for (const std::string& line : lines) {
        for (const char* mark : kMarks) {
            const size_t at = line.find(mark);
            if (at == std::string::npos) continue;
            // start points just past the mark inside the line's own buffer, so strtod reads the
            // number that follows the mark.
            const char* start = line.c_str() + at + std::char_traits<char>::length(mark);
            char* end = nullptr;
            const double ms = std::strtod(start, &end);
            // A line where nothing parses, or where the value is negative, is not counted as a
            // reply.
            if (end != start && ms >= 0) {
                sum += ms;
                ++replies;
            }
            break;
        }
    }
    if (replies == 0) return std::nullopt;
    return sum / replies;
}

// Only a missing installation returns at once. Every other step runs and adds to problems or well,
// and any exception replaces the whole result with kUnknown.
MonitoringResult RunMonitoringCheck(CheckSystem& system, const std::string& host) {
    MonitoringResult result;
    std::vector<std::string> problems, well;  // the summary names what is wrong first
    auto find = [&](MonitoringState state, const std::string& text) {
        // The comparison relies on the enum's values rising from kOk to kUnknown; the state only
        // rises, so a warning after a critical leaves kCritical.
        if (state > result.state) result.state = state;
        problems.push_back(text);
    };
    // Items are joined by single blanks, e.g. ping=0.050ms;;;0 smart_open=0.120s;;;0.
    auto perf = [&](const std::string& item) {
        if (!result.performance.empty()) result.performance += ' ';
        result.performance += item;
    };
    // snprintf cuts anything beyond the 32-byte buffer, so a text is never longer than 31
    // characters.
    auto number = [](double value, const char* format) {
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    // shown is both the ping target and the name used in the texts; the database names below use
    // host itself, so an empty host probes the paths with no prefix.
    const std::string shown = host.empty() ? system.ComputerName() : host;
    try {
        if (!system.OpenServerKey(kFirebirdKey) && !system.OpenServerKey(kInterBaseKey)) {
            result.state = MonitoringState::kCritical;
            result.summary = "the database server (Firebird or InterBase) is not installed on this computer";
            return result;
        }
        bool running = false;
        for (const std::string& exe : system.Processes().executables)
            for (const char* name : kServerProcesses)
                if (Upper(exe).find(name) != std::string::npos) running = true;
        // A server that is not running is recorded but does not end the check, so the ping and
        // port steps still run.
        if (!running) find(MonitoringState::kCritical, "the database server is not running on this computer");

        const std::vector<std::string> ping = system.PingOutput(shown);
        // The same line threshold as in RunCheck decides whether the ping counts as answered.
        if (ping.size() < kLeastPingLines) {
            find(MonitoringState::kCritical, shown + " does not answer a ping");
        } else {
            const std::string address = AddressIn(ping.size() >= 3 ? ping[2] : std::string());
            well.push_back(shown + (address.empty() ? "" : " [" + address + "]") + " answers");
            // No ping item is added when no reply line carries a time.
            if (const auto ms = MeanPingMilliseconds(ping)) perf("ping=" + number(*ms, "%.3f") + "ms;;;0");
        }

        // Every netstat line is scanned and nothing is written; a missing marker costs only a
        // warning.
        bool port_named = false;
        for (const std::string& line : system.NetstatOutput())
            if (Upper(line).find(kPortMarker) != std::string::npos) port_named = true;
        if (port_named)
            well.push_back("the database port is named");
        else
            find(MonitoringState::kWarning, "port 3050 is not named gds_db in this computer's services file");

        // The databases only when the server can answer at all.
        if (result.state != MonitoringState::kCritical) {
            // The databases are skipped once any step has made the state critical, while a warning
            // from the port still lets them run. Each entry gives the probe path, the name used in
            // the summary and the label of its performance item.
            const struct {
                const char* path;
                const char* name;
                const char* label;
            } databases[] = {{kFirstDatabase, "Dershane.gdb", "dershane_open"},
                             {kSecondDatabase, "Smart.gdb", "smart_open"}};
            for (const auto& db : databases) {
                const auto start = std::chrono::steady_clock::now();
                // The prefix is host: only for a non-empty host, as in RunCheck's Probe.
                const ProbeResult probe = system.ProbeDatabase((host.empty() ? "" : host + ":") + db.path);
                // took is the probe's elapsed time in seconds, read from the steady clock so that
                // changes to the wall clock do not affect it.
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                switch (probe) {
                    case ProbeResult::kConnected:
                        well.push_back(std::string(db.name) + " opens");
                        perf(std::string(db.label) + "=" + number(took.count(), "%.3f") + "s;;;0");
                        break;
                    case ProbeResult::kConnectedThenDisconnectFailed:
                        find(MonitoringState::kWarning, std::string(db.name) + " opens but does not close");
                        perf(std::string(db.label) + "=" + number(took.count(), "%.3f") + "s;;;0");
                        break;
                    // A failed probe adds no timing item, so its label is absent from the
                    // performance data.
                    case ProbeResult::kFailed:
                        find(MonitoringState::kCritical, std::string(db.name) + " does not open");
                        break;
                }
            }
        }
    } catch (const std::exception& e) {
        // The partial summary and items are dropped, and the exception's text becomes the summary.
        result.state = MonitoringState::kUnknown;
        result.summary = std::string("the check could not be made: ") + e.what();
        result.performance.clear();
        return result;
    }
    // Problems come first, then what went well, joined by commas, e.g. "SRV does not answer a
    // ping, the database port is named".
    problems.insert(problems.end(), well.begin(), well.end());
    for (const std::string& f : problems) result.summary += (result.summary.empty() ? "" : ", ") + f;
    return result;
}

std::string MonitoringLine(const MonitoringResult& result) {
    // kStates is indexed by the enum's value, so its order must match kOk, kWarning, kCritical,
    // kUnknown.
    static const char* const kStates[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    std::string line = std::string("NETCHECK ") + kStates[static_cast<int>(result.state)] + " - " + result.summary;
    // "|" separates the performance data: none may stand in the text.
    for (char& c : line)
        if (c == '|' || c == '\n') c = c == '|' ? '/' : ' ';
    // Only the part before this point was cleaned; the performance items follow a single " | "
    // unchanged, and without items no | appears at all.
    if (!result.performance.empty()) line += " | " + result.performance;
    return line;
}

}  // namespace qv::net
