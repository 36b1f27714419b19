// Where the libraries' diagnostics go on POSIX: trace lines and debugger texts nowhere unless
// asked for ("-": standard error, else the file named), problem reports to standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "platform/debug_output.h"
#include "platform/owned.h"
#include "support/test_env.h"

namespace qv::test {
namespace {

// What `write` puts on standard error.
std::string Stderr(const std::function<void()>& write) {
    TempDir dir;
    const std::string file = dir.file("stderr");
    std::fflush(stderr);
    const platform::Descriptor saved(::dup(2));
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ::dup2(::fileno(f), 2);
    write();
    std::fflush(stderr);
    ::dup2(saved.get(), 2);
    std::fclose(f);
    return ReadFile(file);
}

TEST(DebugOutput, TraceLinesGoNowhereUnlessAsked) {
    UnsetEnv("QV_TRACE_FILE");
    UnsetEnv("QV_DEBUG_FILE");
    UnsetEnv("QV_REPORT_FILE");
    EXPECT_EQ(Stderr([] {
                  platform::WriteTraceLine(0x10000, "[LOADED_LIBRARY] x\n");
                  platform::WriteDebugText("bare text\n");
              }),
              "");
    EXPECT_EQ(Stderr([] { platform::WriteProblemReport(0x10, "a problem", 1); }), "0x00000010 a problem\n");
    SetEnv("QV_TRACE_FILE", "-");
    EXPECT_EQ(Stderr([] { platform::WriteTraceLine(0x10000, "[LOADED_LIBRARY] x\n"); }), "[LOADED_LIBRARY] x\n");
    TempDir dir;
    SetEnv("QV_TRACE_FILE", dir.file("trace"));
    EXPECT_EQ(Stderr([] { platform::WriteTraceLine(0x10000, "[LOADED_LIBRARY] y\n"); }), "");
    EXPECT_EQ(ReadFile(dir.file("trace")), "[LOADED_LIBRARY] y\n");
    UnsetEnv("QV_TRACE_FILE");
}

}  // namespace
}  // namespace qv::test
