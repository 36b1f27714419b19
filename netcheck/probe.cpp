/*
 * Runs one database probe as a child process of the netcheck-probe helper and turns its exit
 * status into a ProbeResult. The helper is looked for beside the program first, then under the
 * helper directory set at build time. A child that cannot start, or that overruns the deadline,
 * counts as failed.
 */
#include "netcheck/probe.h"

#include <cstdlib>

#include "platform/files.h"
#include "platform/process.h"

namespace qv::net {

namespace {
// The helper beside the program (a build tree, a Windows installation), else where an installed
// Linux program keeps its helpers.
std::string ProbeProgram() {
    const std::string name = std::string("netcheck-probe") + platform::kProgramSuffix;
    const std::string beside = platform::ProgramDirectory() + name;
    const std::string helpers = QV_HELPER_FROM_PROGRAM;
    // An empty helper directory, or a helper found beside the program, means the beside path is
    // used.
    if (helpers.empty() || platform::FileExists(beside)) return beside;
    return platform::ProgramDirectory() + helpers + "/" + name;
}
}  // namespace

ProbeResult ProbeInChildProcess(const std::string& database_name, std::chrono::milliseconds deadline) {
    if (deadline.count() <= 0) {
        const char* text = std::getenv("QV_PROBE_TIMEOUT_MS");
        // A missing, non-numeric or non-positive value falls back to 5000 ms: "abc" gives 5000,
        // "250" gives 250.
        const long ms = text ? std::strtol(text, nullptr, 10) : 0;
        deadline = std::chrono::milliseconds(ms > 0 ? ms : 5000);
    }
    auto child = platform::ChildProcess::Start(ProbeProgram(), {database_name});
    if (!child) return ProbeResult::kFailed;
    const auto code = child->Wait(static_cast<int>(deadline.count()));
    // No exit code means the deadline passed; the child is killed so that it does not keep the
    // attempt alive.
    if (!code) {
        child->Kill();
        return ProbeResult::kFailed;
    }
    switch (*code) {
        case 0: return ProbeResult::kConnected;
        case 2: return ProbeResult::kConnectedThenDisconnectFailed;
        // Exit 1, the helper's "did not open", and any other status count as failed.
        default: return ProbeResult::kFailed;
    }
}

}  // namespace qv::net
