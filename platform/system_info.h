// Facts about this computer and its network names, as UTF-8 texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::platform {

// The computer's name, at most 15 characters.
std::string ComputerName();

// The names of a TCP port in the services database: its name first, then its aliases (none when
// the port has no entry).
std::vector<std::string> ServiceNamesOfTcpPort(int port);

// The IPv4 address (dotted) that the system's resolver gives a host name or numeric address.
std::optional<std::string> ResolveIPv4(const std::string& host);

// The most memory this process has held at once (its peak resident set), in bytes.
uint64_t PeakMemoryBytes();

// The executable file names of the running processes.
std::vector<std::string> RunningExecutables();

}  // namespace qv::platform
