// netcheck-probe NAME: one attempt to open a database with the tool's connection parameters.
// Exit status 0: it opened and closed again; 2: it opened but did not close; 1: it did not open
// (the reason on standard error).
#include <cstdio>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "netcheck/probe.h"
#include "netcheck/probe_client.h"

namespace {

// Items of the database parameter block of the client's C API.
constexpr char kDpbVersion1 = 1;
constexpr char kDpbUserName = 28;
constexpr char kDpbPassword = 29;
constexpr char kDpbLcCtype = 48;
constexpr char kDpbSqlDialect = 63;

void Put(std::vector<char>& dpb, char item, const std::string& value) {
    dpb.push_back(item);
    dpb.push_back(static_cast<char>(value.size()));
    dpb.insert(dpb.end(), value.begin(), value.end());
}

}  // namespace

int main(int argc, char** argv) {
    static const qv::cli::Tool tool{
        "netcheck-probe", "usage: netcheck-probe DATABASE\n",
        "\nnetcheck's helper: opens DATABASE (\"HOST:PATH\" or a path) with the database client and closes\n"
        "it again. Exit status 0 when it opened and closed, 1 when it did not open (the reason on\n"
        "standard error; also for a wrong command line), 2 when it opened but did not close.\n"};
    if (int status; qv::cli::HelpOrVersion(tool, argc, argv, &status)) return status;
    // 2 means "opened" to netcheck: a wrong command line is "did not open".
    if (argc != 2) return qv::cli::UsageError(tool, "one database"), 1;
    qv::net::DatabaseClient client;
    std::string reason;
    if (!client.Load(&reason)) {
        std::fprintf(stderr, "netcheck-probe: %s\n", reason.c_str());
        return 1;
    }
    std::vector<char> dpb = {kDpbVersion1};
    Put(dpb, kDpbUserName, qv::net::kProbeUser);
    Put(dpb, kDpbPassword, qv::net::kProbePassword);
    Put(dpb, kDpbLcCtype, qv::net::kProbeCharset);
    dpb.push_back(kDpbSqlDialect);
    dpb.push_back(1);
    dpb.push_back(static_cast<char>(qv::net::kProbeDialect));
    const int result = client.AttachAndDetach(qv::net::ClientDatabaseName(argv[1]), dpb, &reason);
    if (result == 1) std::fprintf(stderr, "netcheck-probe: %s\n", reason.c_str());
    return result;
}
