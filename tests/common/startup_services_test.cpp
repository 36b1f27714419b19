/*
 * Unit tests of the startup helpers and platform wrappers: each test calls one routine directly
 * and checks what it leaves behind in a capture file named by an environment variable, in the file
 * system, or in a library loaded for the test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/startup_services.h"
#include "platform/debug_output.h"
#include "platform/ref_count.h"
#include "support/test_env.h"

namespace {

TEST(ReportProblem, WritesEventCodeAndEachMessage) {
    // The capture file is tied to QV_REPORT_FILE and read back whole, so the expected text spells
    // out the full report: the event code in hex, a space, the message and a newline.
    qv::test::CaptureFile reports("QV_REPORT_FILE");
    const char* messages[] = {"Timeout on QVCommDB mutex"};
    qv::startup::ReportProblem(1, qv::startup::kProblemEventCode, 1, messages, 0);
    EXPECT_EQ(reports.Read(), "0xC0001391 Timeout on QVCommDB mutex\n");
}

TEST(DebugText, IsWrittenBareWithoutLineEnd) {
    qv::test::CaptureFile debug("QV_DEBUG_FILE");
    qv::platform::WriteDebugText("enum children failed");
    qv::platform::WriteDebugText("get type failed");
    // The two writes read back joined, so WriteDebugText adds no line end or separator of its own.
    EXPECT_EQ(debug.Read(), "enum children failedget type failed");
}

TEST(CreateDirectoryPath, MakesMissingParentsAndAcceptsExisting) {
    qv::test::TempDir dir;
    const auto nested = dir.path() / "a" / "b" / "c";
    EXPECT_EQ(qv::startup::CreateDirectoryPath(nested.string().c_str()), 1);
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    // A second call on a directory that now exists still answers 1.
    EXPECT_EQ(qv::startup::CreateDirectoryPath(nested.string().c_str()), 1);
    // A file stands where a directory would go.
    qv::test::WriteFile(dir.path() / "file", "x");
    EXPECT_EQ(qv::startup::CreateDirectoryPath((dir.path() / "file" / "d").string().c_str()), 0);
    // An empty path gives 0.
    EXPECT_EQ(qv::startup::CreateDirectoryPath(""), 0);
}

TEST(ResolveProcedure, FindsExportsAndAnswersNullForMissingOnes) {
    uint32_t error = 0;
#if defined(_WIN32)
    qv::platform::ScopedModule module(qv::platform::OpenLibrary("kernel32.dll", &error));
    const char* present = "GetProcAddress";
#else
    qv::platform::ScopedModule module(qv::platform::OpenLibrary("libc.so.6", &error));
    const char* present = "malloc";
#endif
    // ASSERT stops the test when the library does not load, so get() below is never asked of an
    // empty module.
    ASSERT_TRUE(module);
    EXPECT_NE(qv::startup::ResolveProcedure(module.get(), present), nullptr);
    EXPECT_EQ(qv::startup::ResolveProcedure(module.get(), "NoSuchRoutineAnywhere"), nullptr);
}

TEST(OpenLibrary, MissingFileReportsError126) {
    uint32_t error = 0;
    EXPECT_EQ(qv::platform::OpenLibrary("no-such-library-here.dll", &error), nullptr);
    EXPECT_EQ(error, qv::platform::kErrorModNotFound);
    error = 0;
    // An empty name is refused with the same error instead of answering a handle.
    EXPECT_EQ(qv::platform::OpenLibrary("", &error), nullptr) << "not the program itself";
    EXPECT_EQ(error, qv::platform::kErrorModNotFound);
}

// A Release too many leaves the count at 0 rather than below it.
TEST(RefCount, NeverGoesBelowZero) {
    qv::platform::RefCount count(1);
    EXPECT_EQ(count.Decrement(), 0);
    EXPECT_EQ(count.Decrement(), 0);
    EXPECT_EQ(count.value(), 0);
    EXPECT_EQ(count.Increment(), 1);
}

TEST(SharedObjects, GlobalNamespaceAndSecurityAreAvailable) {
    EXPECT_NE(qv::startup::HasGlobalNamespace(), 0);
    EXPECT_NE(qv::startup::GetSharedObjectSecurity(), nullptr);
}

}  // namespace
