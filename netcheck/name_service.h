// Names of the network's computers that the system's resolver does not know: the computers of
// the neighbourhood are named by the network's name service (NetBIOS over TCP/IP), and school
// networks rarely have DNS entries for their workstations. The check and the server listing
// hand ping and the database client the address that name service gives; the report lines keep
// the name as the user chose it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/datagram.h"

namespace qv::net {

// A NetBIOS name query (RFC 1002, 4.2.12) for `name` with the service suffix byte; nothing when
// the name cannot be a NetBIOS name (empty, longer than 15 bytes, or holding a dot).
std::optional<std::vector<uint8_t>> NameQueryPacket(uint16_t id, const std::string& name, uint8_t suffix,
                                                    bool broadcast);

// What an answer to the query `id` says: the first address of a positive answer; nothing for a
// negative answer, another query's answer or anything that is not a well-formed answer.
std::optional<std::string> AddressInNameAnswer(const std::vector<uint8_t>& packet, uint16_t id);

// Where the client configuration asks names: the methods of "name resolve order" and the
// "wins server" addresses, from the [global] sections of smb.conf texts read in order (a later
// text overrides an earlier one, as the SMB client library reads them).
struct NameServiceConfig {
    std::vector<std::string> order = {"lmhosts", "wins", "host", "bcast"};
    std::vector<std::string> wins_servers;
    // "interfaces": the interfaces to use, by name (a "*" at the end stands for any rest), by
    // address, or by network ("10.0.0.0/8", "10.0.0.0/255.0.0.0"); empty: all that are up.
    std::vector<std::string> interfaces;
    // "bind interfaces only": the client sends only through the listed interfaces, which is
    // what it does here whenever "interfaces" lists any.
    bool bind_interfaces_only = false;
};

// The interfaces of `all` that `config` lets the name queries and the discovery use, as the SMB
// client does: those "interfaces" names when it names any (none, when none of them is up), else
// every one.
std::vector<platform::InterfaceAddress> SelectInterfaces(const std::vector<platform::InterfaceAddress>& all,
                                                         const NameServiceConfig& config);
// The client configuration the SMB client library reads (~/.smb/smb.conf, else the machine's,
// then QV_SMB_CONF).
NameServiceConfig ReadSystemNameServiceConfig();
NameServiceConfig ReadNameServiceConfig(const std::vector<std::string>& smb_conf_texts);

// Asks the name service: WINS servers by unicast, the local networks by broadcast.
class NameService {
public:
    virtual ~NameService() = default;
    // The address of `name` from the servers (unicast) or broadcast addresses given; nothing when
    // none answers before the deadline.
    virtual std::optional<std::string> Query(const std::string& name, const std::vector<std::string>& targets,
                                             bool broadcast, std::chrono::milliseconds deadline) = 0;
};

// A NameService over UDP to port `port` (137: the name service's own).
std::unique_ptr<NameService> MakeUdpNameService(uint16_t port = 137);

// Resolves names as the check needs them: what the system's resolver knows stays as it is
// (numeric addresses among them); other names are asked of the name service as the
// configuration says, and an answer replaces the name. Answers are kept for a while, so that
// the two probes of a computer ask once. Safe to use from several threads.
class NameResolver {
public:
    using SystemResolver = std::function<bool(const std::string& host)>;
    NameResolver(SystemResolver system, std::unique_ptr<NameService> service, NameServiceConfig config,
                 std::vector<std::string> broadcast_addresses);

    // The text to hand ping or the database client for `host`.
    std::string AddressFor(const std::string& host);

private:
    SystemResolver system_;
    std::unique_ptr<NameService> service_;
    NameServiceConfig config_;
    std::vector<std::string> broadcasts_;
    std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>> known_;
};

// The resolver of this computer: the system's resolver, the client configuration of the SMB
// library (~/.smb/smb.conf or else /etc/samba/smb.conf, then the file named by QV_SMB_CONF) and
// the broadcast addresses of the interfaces that are up.
std::unique_ptr<NameResolver> MakeSystemNameResolver();

// A database name ("HOST:path", "HOST/port:path") with its host replaced by `address_for` of it;
// a bare path (with or without a drive letter) stays as it is.
std::string WithResolvedHost(const std::string& database_name,
                             const std::function<std::string(const std::string&)>& address_for);

}  // namespace qv::net
