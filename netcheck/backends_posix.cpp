#include "netcheck/backends.h"
#include "netcheck/local_system.h"
#include "netcheck/probe.h"
#include "netcheck/smb_network.h"

namespace qv::net {

NetcheckBackends MakeSystemBackends() {
    NetcheckBackends backends;
    backends.network = std::make_unique<SmbNetwork>();
    backends.system = std::make_unique<LocalSystem>([](const std::string& name) { return ProbeInChildProcess(name); });
    return backends;
}

}  // namespace qv::net
