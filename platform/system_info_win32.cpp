/*
 * Answers the system_info questions with Win32 calls: GetComputerNameW, the Winsock services
 * database, a Toolhelp process snapshot, GetAddrInfoW and the process memory counters. The network
 * functions first need WinsockReady and return nothing when it fails. Wide texts are returned as
 * UTF-8 through Utf8.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/owned_win32.h"
#include "platform/system_info.h"
#include "platform/wide_text.h"
#include "platform/winsock_win32.h"
#include "qvcomm/com_types.h"

#include <psapi.h>
#include <tlhelp32.h>

namespace qv::platform {

std::string ComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // On success, size holds the count of characters written without the terminator, so the view
    // covers exactly the name.
    return GetComputerNameW(name, &size) ? Utf8(std::wstring_view(name, size)) : std::string();
}

std::vector<std::string> ServiceNamesOfTcpPort(int port) {
    std::vector<std::string> names;
    if (!WinsockReady()) return names;
    // The system's services file, as netstat reads it.
    const servent* entry = getservbyport(htons(static_cast<u_short>(port)), "tcp");
    // The entry belongs to Winsock, so its names are copied into the vector right away.
    if (!entry) return names;
    names.push_back(entry->s_name);
    for (char** alias = entry->s_aliases; alias && *alias; ++alias) names.push_back(*alias);
    return names;
}

std::vector<std::string> RunningExecutables() {
    std::vector<std::string> names;
    const OwnedFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));  // INVALID_HANDLE_VALUE on failure
    if (!snapshot) return names;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // The snapshot is taken once, so processes started after it are not listed.
    for (BOOL ok = Process32FirstW(snapshot.get(), &entry); ok; ok = Process32NextW(snapshot.get(), &entry))
        names.push_back(Utf8(entry.szExeFile));
    return names;
}

std::optional<std::string> ResolveIPv4(const std::string& host) {
    if (host.empty() || !WinsockReady()) return std::nullopt;
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    ADDRINFOW* found = nullptr;
    if (GetAddrInfoW(Wide(host).c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    // As on POSIX, only the first address in the list is returned.
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    FreeAddrInfoW(found);
    return std::string(text);
}

uint64_t PeakMemoryBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.PeakWorkingSetSize : 0;
}

}  // namespace qv::platform
