// The machine-wide objects of a store on POSIX, against other processes: a crash of every user
// leaves nothing stale, a stranger holding their lock files cannot make a client hang, and only
// the users of the store file may touch them.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/owned.h"
#include "platform/process.h"
#include "qvcommdb/shared_store.h"
#include "store_fixture.h"

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;
using SharedObjectsTest = StoreTest;

std::string ObjectFile(const std::string& object_name) { return "/dev/shm/qv." + object_name; }

// A process of another program that holds the write lock of an object's lock file until killed.
pid_t HoldLockFile(const std::string& lock_file) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    const platform::Descriptor ready[2] = {platform::Descriptor(ends[0]), platform::Descriptor(ends[1])};
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0666);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 0;  // the whole file
        // Both kinds of lock a program could take on it.
        const char ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
        if (::write(ready[1].get(), &ok, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    char ok = '0';
    if (::read(ready[0].get(), &ok, 1) != 1) ok = '0';
    if (ok != '1') {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

TEST_F(SharedObjectsTest, AStrangerHoldingTheLockFilesMakesAnOpenFailNotHang) {
    Prepare([](db::DBManager*) {});
    const auto names = db::MakeStoreObjectNames(path_);
    const pid_t stranger = HoldLockFile(ObjectFile(names.mutex) + ".lock");
    ASSERT_GT(stranger, 0);
    auto m = Manager(QVDB_Access_READ, nullptr, false);
    EXPECT_EQ(m->Init(S(path_).get()), S_OK);
    auto root = Node(m.get(), "QVCDB:QVCommDB");
    const auto t0 = Clock::now();
    EXPECT_EQ(root->Open(QVDB_Access_READ), E_FAIL);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2500)) << "no wait longer than the mutex time-out";
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
    EXPECT_EQ(root->Open(QVDB_Access_READ), S_OK) << "the next open, once the stranger is gone";
    EXPECT_EQ(root->Close(), S_OK);
}

TEST_F(SharedObjectsTest, WhenEveryUserWasKilledTheNextFindsTheStateAfresh) {
    Prepare([](db::DBManager*) {});
    // Two processes attach and are killed (one of them in the middle of an access).
    std::vector<std::unique_ptr<platform::ChildProcess>> users;
    for (int i = 0; i < 2; ++i) {
        users.push_back(platform::ChildProcess::Start(platform::ProgramDirectory() + "store_helper",
                                                      {i == 0 ? "hold-forever" : "attach-forever", path_}));
        ASSERT_NE(users.back(), nullptr);
        EXPECT_EQ(users.back()->ReadLine(20000).value_or("(nothing)"), i == 0 ? "held" : "attached");
    }
    for (auto& user : users) {
        user->Kill();
        ASSERT_TRUE(user->Wait(20000).has_value());
    }
    auto m = Manager(QVDB_Access_READ);
    EXPECT_EQ(m->store().process_count(), 1) << "the count of the killed processes stayed";
    auto root = Node(m.get(), "QVCDB:QVCommDB");
    const auto t0 = Clock::now();
    EXPECT_EQ(root->Open(QVDB_Access_READ), S_OK);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(root->Close(), S_OK);
}

// Objects left by an ended process of another user (here root's) cannot be removed by this user
// in the sticky /dev/shm: the next user alone with them takes them over and sets them up anew (it
// was locked out with E_FAIL before). The last one out removes the lock files too.
TEST_F(SharedObjectsTest, AnotherUsersLeftoversAreTakenOverAndLockFilesGoWithTheLastUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    Prepare([](db::DBManager*) {});
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    auto user = platform::ChildProcess::Start(platform::ProgramDirectory() + "store_helper", {"hold-forever", path_});
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->ReadLine(20000).value_or("(nothing)"), "held");
    user->Kill();
    ASSERT_TRUE(user->Wait(20000).has_value());
    const auto names = db::MakeStoreObjectNames(path_);
    ASSERT_TRUE(std::filesystem::exists(ObjectFile(names.mutex))) << "root's objects are left";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        auto m = Manager(QVDB_Access_READ);
        auto root = Node(m.get(), "QVCDB:QVCommDB");
        const HRESULT opened = root->Open(QVDB_Access_READ);
        const bool ok = opened == S_OK && root->Close() == S_OK;
        ::_exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's open";
    {
        auto m = Manager(QVDB_Access_READ);
        auto root = Node(m.get(), "QVCDB:QVCommDB");
        EXPECT_EQ(root->Open(QVDB_Access_READ), S_OK);
        EXPECT_EQ(root->Close(), S_OK);
    }
    for (const std::string& object : {names.block, names.mutex}) {
        EXPECT_FALSE(std::filesystem::exists(ObjectFile(object))) << object;
        EXPECT_FALSE(std::filesystem::exists(ObjectFile(object) + ".lock")) << "the lock file stayed";
    }
}

// The default store: once its last user was killed, the next one makes its directory again
// when it has gone (the shared block that says it was made went with the killed users).
TEST(SharedObjectsDefaultStore, AfterEveryUserWasKilledTheDirectoryIsMadeAgain) {
    TempDir system;
    SetEnv("QV_SYSTEM_DIR", system.path().string());
    auto user = platform::ChildProcess::Start(platform::ProgramDirectory() + "store_helper", {"attach-forever", ""});
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->ReadLine(20000).value_or("(nothing)"), "attached");
    EXPECT_TRUE(std::filesystem::is_directory(system.path() / "Quorvex"));
    user->Kill();
    ASSERT_TRUE(user->Wait(20000).has_value());
    std::filesystem::remove_all(system.path() / "Quorvex");
    {
        auto m = ComPtr<db::DBManager>::Share(db::DBManager::Create());
        m->SetAccessType(QVDB_Access_WRITE, nullptr);
        ComPtr<IDBNode> root;
        m->CreateNode(S("QVCDB:QVCommDB").get(), root.out());
        EXPECT_EQ(root->Open(QVDB_Access_WRITE), S_OK) << "error 3 when the directory is not made again";
        EXPECT_EQ(root->Close(), S_OK);
        EXPECT_EQ(m->store().process_count(), 1);
    }
    EXPECT_TRUE(std::filesystem::exists(system.path() / "Quorvex" / "QVCommDB.xml"));
    UnsetEnv("QV_SYSTEM_DIR");
}

TEST_F(SharedObjectsTest, OnlyTheUsersOfTheStoreFileMayTouchItsObjects) {
    const struct {
        mode_t file;
        mode_t objects;
    } cases[] = {{0600, 0600}, {0640, 0660}, {0644, 0666}, {0660, 0660}};
    for (const auto& c : cases) {
        Prepare([](db::DBManager*) {});
        ASSERT_EQ(::chmod(path_.c_str(), c.file), 0);
        {
            auto m = Manager(QVDB_Access_READ);
            const auto names = db::MakeStoreObjectNames(path_);
            for (const std::string& object : {names.block, names.mutex}) {
                for (const std::string& file : {ObjectFile(object), ObjectFile(object) + ".lock"}) {
                    struct stat st {};
                    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
                    EXPECT_EQ(st.st_mode & 0777, c.objects) << file << " for a store of mode " << std::oct << c.file;
                }
            }
        }
        // The next round makes the objects anew.
        for (const std::string& object : {db::MakeStoreObjectNames(path_).block, db::MakeStoreObjectNames(path_).mutex})
            ::unlink((ObjectFile(object) + ".lock").c_str());
    }
}

}  // namespace
}  // namespace qv::test
