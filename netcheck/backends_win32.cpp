/*
 * Builds the Windows backends: WNet browsing as the network, WS-Discovery answers laid over it as
 * the discovery network, and a local system whose database probes each run in a child process of
 * their own.
 */
#include "netcheck/backends.h"
#include "netcheck/local_system.h"
#include "netcheck/probe.h"
#include "netcheck/win32_network.h"
#include "netcheck/ws_discovery.h"

namespace qv::net {

NetcheckBackends MakeSystemBackends() {
    NetcheckBackends backends;
    backends.network = std::make_unique<WNetNetwork>();
    // Current Windows networks have browsing off: the computers that answer WS-Discovery.
    backends.discovery = std::make_unique<DiscoveredNetwork>(*backends.network, [] {
        size_t left_out = 0;
        std::vector<DiscoveredComputer> found = DiscoverComputers({}, &left_out);
        return Discovery(std::move(found), left_out);
    });
    backends.system = std::make_unique<LocalSystem>([](const std::string& name) { return ProbeInChildProcess(name); });
    return backends;
}

}  // namespace qv::net
