#include "netcheck/backends.h"
#include "netcheck/local_system.h"
#include "netcheck/probe.h"
#include "netcheck/win32_network.h"

namespace qv::net {

NetcheckBackends MakeSystemBackends() {
    NetcheckBackends backends;
    backends.network = std::make_unique<WNetNetwork>();
    backends.system = std::make_unique<LocalSystem>([](const std::string& name) { return ProbeInChildProcess(name); });
    return backends;
}

}  // namespace qv::net
