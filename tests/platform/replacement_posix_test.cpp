// What a replacement keeps of the user's file on POSIX: its owner, group and mode, the symbolic
// link that names it, and the file itself when its directory may not be written. The cases that
// need another user run in a child process that has become that user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/owned.h"
#include "support/test_env.h"

namespace qv::test {
namespace {

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

// Runs `body` in a child process as the other user; its result is the child's.
template <class F>
bool AsOtherUser(F&& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0) ::_exit(3);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ReplacementFilePosix, OwnerGroupModeAndALinkStay) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
    TempDir dir;
    const std::string target = dir.path().string() + "/real.xml", link = dir.path().string() + "/store.xml";
    WriteFile(target, "old");
    ASSERT_EQ(::chown(target.c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real.xml", link.c_str()), 0);
    ASSERT_TRUE(platform::ReplaceFileContent(link, "new"));
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(st.st_gid, kOtherGroup);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(target), "new");
}

TEST(ReplacementFilePosix, AFileTheUserMayWriteInADirectoryTheUserMayNotIsWrittenInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    TempDir dir;
    const std::string sub = dir.path().string() + "/locked";
    std::filesystem::create_directory(sub);
    const std::string name = sub + "/store.xml";
    WriteFile(name, std::string(5000, 'o'));
    ASSERT_EQ(::chown(name.c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);  // root's: the other user may not make files here
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    struct stat before {};
    ASSERT_EQ(::stat(name.c_str(), &before), 0);
    EXPECT_TRUE(AsOtherUser([&] {
        platform::ReplacementFile file(name);
        return file.Open() && file.in_place() && file.Write("new") && file.Commit();
    }));
    EXPECT_EQ(ReadFile(name), "new") << "cut to the new length";
    struct stat after {};
    ASSERT_EQ(::stat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
    EXPECT_EQ(after.st_uid, kOtherUser);
    // A write that fails after the new bytes went over the old ones (here its flush): the old
    // bytes are put back, so a failure leaves the old content, whole.
    for (const auto& [operation, content] : {std::pair{platform::faults::Operation::kFlush, std::string("xy")},
                                             std::pair{platform::faults::Operation::kWrite, std::string(9000, 'x')}}) {
        EXPECT_FALSE(AsOtherUser([&, operation = operation, content = content] {
            platform::faults::FailNth(operation, 1);
            return platform::ReplaceFileContent(name, content);
        }));
        EXPECT_EQ(ReadFile(name), "new") << "the old content, whole";
    }
    // A file the user may not write either: refused, and untouched.
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    EXPECT_FALSE(AsOtherUser([&] { return platform::ReplaceFileContent(name, "other"); }));
    EXPECT_EQ(ReadFile(name), "new");
}

TEST(ReplacementFilePosix, AFileOfAnotherOwnerInAWritableDirectoryKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);  // everybody may make files here
    const std::string name = dir.path().string() + "/shared.xml";
    WriteFile(name, "old");
    ASSERT_EQ(::chmod(name.c_str(), 0666), 0);  // root's, writable by all
    EXPECT_TRUE(AsOtherUser([&] { return platform::ReplaceFileContent(name, "new"); }));
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the file changed hands";
    EXPECT_EQ(ReadFile(name), "new");
}

// A real full disk: a small tmpfs of the test's own (mounted in a mount namespace of its own, so
// nothing of the machine's changes) where the new content does not fit. The file written in place
// keeps its old bytes; before, the new ones went over them until the disk was full.
TEST(ReplacementFilePosix, AFullDiskLeavesAFileWrittenInPlaceWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount of its own and another user need root";
    TempDir dir;
    const std::string old(8000, 'o');
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(10);
        const std::string disk = dir.path().string();
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) ::_exit(11);
        const std::string locked = disk + "/locked", name = locked + "/store.xml";
        if (::mkdir(locked.c_str(), 0755) != 0) ::_exit(12);
        WriteFile(name, old);
        if (::chown(name.c_str(), kOtherUser, kOtherGroup) != 0) ::_exit(13);
        // The rest of the disk filled.
        {
            const platform::Descriptor filler(::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0600));
            const std::string block(4096, 'f');
            while (filler && ::write(filler.get(), block.data(), block.size()) > 0) {
            }
        }
        if (::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0) ::_exit(14);
        const bool replaced = platform::ReplaceFileContent(name, std::string(40000, 'n'));
        ::_exit(!replaced && ReadFile(name) == old ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the old content was not kept; 10 and above: the disk was not set up";
}

}  // namespace
}  // namespace qv::test
