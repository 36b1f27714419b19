// The real backends of this system: the network neighbourhood and the check's view of this
// computer, with database probes in a process of their own. The window and netcheck-cli use
// the same ones.
#pragma once

#include "netcheck/presenter.h"

namespace qv::net {

NetcheckBackends MakeSystemBackends();

}  // namespace qv::net
