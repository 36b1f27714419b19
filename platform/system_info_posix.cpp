/*
 * Answers the system_info questions from POSIX calls and Linux's /proc: the host name cut to 15
 * characters, a TCP port's services entry, the executables of live processes, the resolver's first
 * IPv4 address and the peak resident set. Each function except PeakMemoryBytes returns an empty
 * string, an empty vector or nullopt when its system call fails.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include "platform/owned_posix.h"
#include "platform/system_info.h"

namespace qv::platform {

std::string ComputerName() {
    char name[256] = {};
    // gethostname is never given the last byte, so the zeroed array stays terminated even when the
    // name is cut short.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    std::string s(name);
    return s.substr(0, 15);
}

std::vector<std::string> ServiceNamesOfTcpPort(int port) {
    std::vector<std::string> names;
    servent entry{};
    servent* found = nullptr;
    char buffer[4096];
    // The reentrant lookup keeps the entry's strings in buffer. A non-zero return or a null found
    // means the port has no entry.
    if (::getservbyport_r(htons(static_cast<uint16_t>(port)), "tcp", &entry, buffer, sizeof buffer, &found) != 0 ||
        !found)
        return names;
    names.push_back(found->s_name);
    for (char** alias = found->s_aliases; alias && *alias; ++alias) names.push_back(*alias);
    return names;
}

std::vector<std::string> RunningExecutables() {
    std::vector<std::string> names;
    const OwnedDir proc(::opendir("/proc"));
    if (!proc) return names;
    while (const dirent* e = ::readdir(proc.get())) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        // Only live processes: one that has ended and waits to be reaped (state Z) or is being
        // torn down (X) runs nothing. The state follows the command name's closing parenthesis.
        std::ifstream stat(dir + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // rfind is used because the command name may itself hold a ')'. In "12 (a) b) S" the state
        // S lies two characters past the last ')'.
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X'))
            continue;
        // The executable's file name; a process whose link cannot be read gives its command name.
        char target[4096];
        const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
        if (n > 0) {
            std::string path(target, static_cast<size_t>(n));
            // The link of an executable deleted since it started ends in " (deleted)"; that suffix
            // is cut off before the file name is taken.
            const auto deleted = path.find(" (deleted)");
            if (deleted != std::string::npos) path.resize(deleted);
            names.push_back(path.substr(path.find_last_of('/') + 1));
            continue;
        }
        std::ifstream comm(dir + "/comm");
        std::string name;
        if (std::getline(comm, name) && !name.empty()) names.push_back(name);
    }
    return names;
}

std::optional<std::string> ResolveIPv4(const std::string& host) {
    if (host.empty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    return std::string(text);
}

uint64_t PeakMemoryBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

}  // namespace qv::platform
