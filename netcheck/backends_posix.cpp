#include "netcheck/backends.h"
#include "netcheck/local_system.h"
#include "netcheck/name_service.h"
#include "netcheck/probe.h"
#include "netcheck/smb_network.h"
#include "netcheck/ws_discovery.h"

namespace qv::net {

NetcheckBackends MakeSystemBackends() {
    NetcheckBackends backends;
    backends.network = std::make_unique<SmbNetwork>();
    // A network without browsing: the computers that answer WS-Discovery.
    backends.discovery = std::make_unique<DiscoveredNetwork>(*backends.network, [] {
        size_t left_out = 0;
        std::vector<DiscoveredComputer> found = DiscoverComputers({}, &left_out);
        return Discovery(std::move(found), left_out);
    });
    // Names of the neighbourhood that the system's resolver does not know are asked of the
    // network's name service (Windows does that itself).
    std::shared_ptr<NameResolver> resolver = MakeSystemNameResolver();
    backends.system = std::make_unique<LocalSystem>([](const std::string& name) { return ProbeInChildProcess(name); },
                                                    [resolver](const std::string& host) { return resolver->AddressFor(host); });
    return backends;
}

}  // namespace qv::net
