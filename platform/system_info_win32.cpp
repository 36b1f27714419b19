#include <winsock2.h>

#include "platform/system_info.h"
#include "platform/wide_text.h"
#include "qvcomm/com_types.h"

#include <tlhelp32.h>

namespace qv::platform {

std::string ComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? Utf8(std::wstring_view(name, size)) : std::string();
}

std::vector<std::string> ServiceNamesOfTcpPort(int port) {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    std::vector<std::string> names;
    if (!ready) return names;
    // The system's services file, as netstat reads it.
    const servent* entry = getservbyport(htons(static_cast<u_short>(port)), "tcp");
    if (!entry) return names;
    names.push_back(entry->s_name);
    for (char** alias = entry->s_aliases; alias && *alias; ++alias) names.push_back(*alias);
    return names;
}

std::vector<std::string> RunningExecutables() {
    std::vector<std::string> names;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return names;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
        names.push_back(Utf8(entry.szExeFile));
    CloseHandle(snapshot);
    return names;
}

}  // namespace qv::platform
