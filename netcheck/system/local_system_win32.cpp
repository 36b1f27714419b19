// The check's system on Windows: the registry keys themselves (opened for reading), the tool help
// process list, the computer name, and ping and netstat as real measurements made through the
// system's ICMP echo and TCP table calls, handed to the check in the shape it reads (see
// docs/netcheck.md for what ping.exe and netstat.exe print and how it maps). Files go through
// the wide file functions.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <cstring>

#include "netcheck/local_system.h"
#include "platform/files.h"
#include "platform/owned.h"
#include "platform/registry.h"
#include "platform/system_info.h"

namespace qv::net {

namespace {

// An ICMP handle (IcmpCreateFile's, closed with IcmpCloseHandle).
struct IcmpCloser {
    static inline const HANDLE kNone = INVALID_HANDLE_VALUE;
    static void Close(HANDLE h) { IcmpCloseHandle(h); }
};

constexpr int kEchoes = 4;
constexpr DWORD kEchoTimeoutMs = 1000;

PingMeasurement MeasurePing(const std::string& host) {
    PingMeasurement m;
    if (host.empty() || host[0] == '-') return m;
    const std::optional<std::string> resolved = platform::ResolveIPv4(host);
    in_addr address{};
    if (!resolved || inet_pton(AF_INET, resolved->c_str(), &address) != 1) return m;
    m.resolved = true;
    m.address = *resolved;
    const platform::Owned<HANDLE, IcmpCloser> owned_icmp(IcmpCreateFile());
    const HANDLE icmp = owned_icmp ? owned_icmp.get() : INVALID_HANDLE_VALUE;
    for (int i = 0; i < kEchoes; ++i) {
        ++m.sent;
        if (icmp == INVALID_HANDLE_VALUE) continue;
        char payload[56];  // as the report says
        std::memset(payload, 'a' + i, sizeof payload);
        unsigned char reply[sizeof(ICMP_ECHO_REPLY) + sizeof payload + 8 + 64];
        const DWORD n = IcmpSendEcho(icmp, address.S_un.S_addr, payload, sizeof payload, nullptr, reply, sizeof reply,
                                     kEchoTimeoutMs);
        const auto* echo = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply);
        if (n > 0 && echo->Status == IP_SUCCESS) {
            ++m.received;
            m.times_ms.push_back(static_cast<double>(echo->RoundTripTime));
            m.ttl = echo->Options.Ttl;
        }
    }
    return m;
}

std::vector<int> MeasureListeningPorts() {
    std::vector<int> ports;
    ULONG size = 0;
    GetTcpTable(nullptr, &size, TRUE);
    std::vector<unsigned char> buffer(size + 4096);
    size = static_cast<ULONG>(buffer.size());
    auto* table = reinterpret_cast<MIB_TCPTABLE*>(buffer.data());
    if (GetTcpTable(table, &size, TRUE) != NO_ERROR) return ports;
    for (DWORD i = 0; i < table->dwNumEntries; ++i)
        if (table->table[i].dwState == MIB_TCP_STATE_LISTEN)
            ports.push_back(ntohs(static_cast<u_short>(table->table[i].dwLocalPort)));
    return ports;
}

}  // namespace

bool LocalSystem::OpenServerKey(const std::string& key) { return platform::LocalMachineKeyOpens(key); }

ProcessList LocalSystem::Processes() { return {false, platform::RunningExecutables()}; }

std::string LocalSystem::ComputerName() { return platform::ComputerName(); }

std::vector<std::string> LocalSystem::PingOutput(const std::string& host) { return PingReport(host, MeasurePing(host)); }

std::vector<std::string> LocalSystem::NetstatOutput() { return NetstatReport(MeasureListeningPorts()); }

std::vector<std::string> LocalSystem::ServicesCandidates() {
    return {"c:\\winnt\\system32\\drivers\\etc\\services", "c:\\windows\\system32\\drivers\\etc\\services",
            "c:\\windows\\services"};
}

bool LocalSystem::FileExists(const std::string& path) { return platform::FileExists(path); }

std::vector<std::string> LocalSystem::ReadLines(const std::string& path) {
    std::string bytes;
    if (!platform::ReadFileBytes(path, &bytes))
        throw CheckError("Cannot open file \"" + path + "\". The system cannot find the file specified");
    return SplitLines(bytes);
}

void LocalSystem::WriteLines(const std::string& path, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    // Written beside the file and moved over it: the file is never lost or cut.
    if (!platform::ReplaceFileContent(path, bytes))
        throw CheckError("Cannot create file \"" + path + "\". Access is denied");
}

}  // namespace qv::net
