// The waitable handle of a watch on Linux: an eventfd that a module's own loop polls.
#include <poll.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/process.h"
#include "store_fixture.h"

namespace qv::test {
namespace {

// Polls the descriptor once for input, for up to `ms` milliseconds; a time-out or an error gives
// false.
bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

TEST_F(StoreTest, AWatchHandleBecomesReadableAtAChangeAndIsClosedByUnwatch) {
    Prepare([](db::DBManager* m) { Node(m, "Watched")->SetString(S("v").get(), S("0").get()); });
    auto m = Manager(QVDB_Access_READ);
    ComPtr<IDBNotify> notify;
    ASSERT_EQ(m->QueryInterface(IID_IDBNotify, notify.out_void()), S_OK);
    ULONG handle = 0, cookie = 0;
    ASSERT_EQ(notify->WatchHandle(S("Watched").get(), &handle, &cookie), S_OK);
    // The handle carries the eventfd's descriptor number, so it is polled and read as an int.
    const int fd = static_cast<int>(handle);
    // No change has been saved yet, so nothing should be readable.
    EXPECT_FALSE(Readable(fd, 200));
    auto child = platform::ChildProcess::Start(platform::ProgramDirectory() + "store_helper",
                                               {"set", path_, "Watched", "v", "1"});
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Wait(20000).value_or(-1), 0);
    // The helper's save reaches the watch asynchronously, so up to ten seconds are allowed.
    ASSERT_TRUE(Readable(fd, 10000));
    uint64_t count = 0;
    // An eventfd read takes its whole 8-byte counter, which must leave it unreadable again.
    EXPECT_EQ(::read(fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_FALSE(Readable(fd, 100)) << "read once, it waits again";
    EXPECT_EQ(notify->Unwatch(cookie), S_OK);
    // F_GETFD fails only on a descriptor that is not open, so Unwatch must have closed it.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the handle outlived its watch";
}

}  // namespace
}  // namespace qv::test
