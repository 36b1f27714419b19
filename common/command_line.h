// What every command-line tool of the system does alike: "--help" on standard output with exit
// status 0, "--version", and a wrong command line named on standard error, after the tool's name,
// with exit status 2.
#pragma once

#include <cstdio>
#include <string>

#ifndef QV_VERSION
#define QV_VERSION "0"
#endif

namespace qv::cli {

inline constexpr int kUsageError = 2;

struct Tool {
    const char* name;   // "termbackup-cli"
    const char* usage;  // "usage: ..." lines, each ending in a line feed
    const char* help;   // what each command does, the exit statuses, the environment it reads
};

// "--help" or "--version" as the only argument: printed on standard output; true with `*status`
// 0. Anything else: false.
inline bool HelpOrVersion(const Tool& tool, int argc, char** argv, int* status) {
    if (argc != 2) return false;
    const std::string a = argv[1];
    if (a == "--help" || a == "-h") {
        std::fputs(tool.usage, stdout);
        std::fputs(tool.help, stdout);
    } else if (a == "--version") {
        std::printf("%s %s\n", tool.name, QV_VERSION);
    } else {
        return false;
    }
    *status = 0;
    return true;
}

// A wrong command line: "NAME: what" and the usage on standard error; the exit status 2.
inline int UsageError(const Tool& tool, const std::string& what) {
    if (!what.empty()) std::fprintf(stderr, "%s: %s\n", tool.name, what.c_str());
    std::fputs(tool.usage, stderr);
    return kUsageError;
}

}  // namespace qv::cli
