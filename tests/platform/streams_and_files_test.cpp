// Byte streams and file replacement on the system's real sockets and files, on both backends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "support/test_env.h"

namespace qv::test {
namespace {

using namespace std::chrono;
using platform::StreamResult;

// Both ends of a TCP connection on loopback.
struct Connection {
    std::unique_ptr<platform::ByteStream> client, server;
};
Connection Connect() {
    Connection c;
    auto listener = platform::StreamListener::ListenLoopback(0);
    if (!listener) return c;
    c.client = platform::ConnectTcp("127.0.0.1", listener->port(), milliseconds(2000));
    if (c.client) c.server = listener->Accept(milliseconds(2000));
    return c;
}

// A peer that closes its end: writing to it gives an error, and the program goes on (no signal
// ends it); reading gives kClosed.
TEST(ByteStream, APeerThatClosesGivesAnErrorNotASignal) {
    auto [client, server] = Connect();
    ASSERT_NE(server, nullptr);
    server.reset();  // accepted and closed at once
    const std::vector<char> block(1 << 16, 'x');
    StreamResult result = StreamResult::kOk;
    for (int i = 0; i < 200 && result == StreamResult::kOk; ++i)
        result = client->WriteAll(block.data(), block.size(), steady_clock::now() + seconds(2));
    EXPECT_NE(result, StreamResult::kOk);
    char byte;
    EXPECT_NE(client->ReadExact(&byte, 1, steady_clock::now() + seconds(2)), StreamResult::kOk);
}

TEST(ByteStream, AReadEndsAtItsDeadlineWhenNothingComes) {
    auto [client, server] = Connect();
    ASSERT_NE(server, nullptr);
    const auto start = steady_clock::now();
    char byte;
    EXPECT_EQ(client->ReadExact(&byte, 1, start + milliseconds(300)), StreamResult::kTimeout);
    EXPECT_GE(steady_clock::now() - start, milliseconds(250));
    ASSERT_EQ(server->WriteAll("ab", 2, steady_clock::now() + seconds(1)), StreamResult::kOk);
    char two[2];
    EXPECT_EQ(client->ReadExact(two, 2, steady_clock::now() + seconds(1)), StreamResult::kOk);
    EXPECT_EQ(std::string(two, 2), "ab");
}

// A deadline without progress: a read goes on while bytes keep coming, however long that takes,
// and ends once none has come for its patience; a fixed deadline ends it at its time.
TEST(ByteStream, AReadWithoutProgressEndsOnlyWhenTheBytesStop) {
    struct Case {
        const char* what;
        int bytes_sent;  // one every 40 ms
        bool without_progress;
        StreamResult expected;
        milliseconds at_least, below;
    };
    const Case cases[] = {
        {"bytes that keep coming, past the patience", 20, true, StreamResult::kOk, milliseconds(700),
         milliseconds(5000)},
        {"the same bytes under a fixed deadline", 20, false, StreamResult::kTimeout, milliseconds(250),
         milliseconds(700)},
        {"five bytes, then silence", 5, true, StreamResult::kTimeout, milliseconds(450), milliseconds(2000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [client, server] = Connect();
        ASSERT_NE(server, nullptr);
        std::thread writer([&server, &c] {
            for (int i = 0; i < c.bytes_sent; ++i) {
                std::this_thread::sleep_for(milliseconds(40));
                server->WriteAll("x", 1, steady_clock::now() + seconds(1));
            }
        });
        char bytes[20];
        const auto start = steady_clock::now();
        const StreamResult result =
            c.without_progress
                ? client->ReadExact(bytes, 20, platform::StreamDeadline::WithoutProgressFor(milliseconds(300)))
                : client->ReadExact(bytes, 20, start + milliseconds(300));
        const auto took = steady_clock::now() - start;
        writer.join();
        EXPECT_EQ(result, c.expected);
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below);
    }
}

// A replacement reaches the final name whole or not at all, under a name with Turkish letters.
TEST(ReplacementFile, TheOldContentStaysUntilTheNewOneIsWhole) {
    TempDir dir;
    // "yedek-şüğ.dat", joined as UTF-8 text (the directory's name is plain ASCII).
    const std::string name = dir.path().string() + "/yedek-\xC5\x9F\xC3\xBC\xC4\x9F.dat";
    ASSERT_TRUE(platform::ReplaceFileContent(name, "old"));
    {
        platform::ReplacementFile file(name);
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(file.Write(std::string(100000, 'n')));
        std::string now;
        ASSERT_TRUE(platform::ReadFileBytes(name, &now));
        EXPECT_EQ(now, "old") << "nothing reaches the name before the commit";
        // Abandoned without a commit: the temporary file goes, the old content stays.
    }
    std::string after;
    ASSERT_TRUE(platform::ReadFileBytes(name, &after));
    EXPECT_EQ(after, "old");
    ASSERT_TRUE(platform::ReplaceFileContent(name, "new"));
    ASSERT_TRUE(platform::ReadFileBytes(name, &after));
    EXPECT_EQ(after, "new");
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
    EXPECT_FALSE(platform::ReplaceFileContent(dir.path().string() + "/missing-dir/x", "y"));
}

// What a killed writer left is removed by the next replacement of that name; a user's own files
// beside it stay.
TEST(ReplacementFile, LeftoversOfWritersThatAreGoneAreRemoved) {
    TempDir dir;
    const std::string name = dir.path().string() + "/yedek.dat";
    WriteFile(dir.path().string() + "/yedek.dat.bak", "mine");
    WriteFile(dir.path().string() + "/yedek.dat.~qv.tmp", "mine too");
    WriteFile(dir.path().string() + "/yedek.dat.~qv2147483000-3.tmp", "killed");  // no such process
    ASSERT_TRUE(platform::ReplaceFileContent(name, "new"));
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"yedek.dat", "yedek.dat.bak", "yedek.dat.~qv.tmp"}));
}

// A write, a flush or a move that fails at any point loses nothing: the old content stays whole,
// no temporary file is left, and the failure is told with the system's error code.
TEST(ReplacementFile, AFailedWriteFlushOrMoveLosesNothing) {
    using platform::faults::Operation;
    TempDir dir;
    const std::string name = dir.path().string() + "/store.xml";
    const std::string old(300000, 'o'), fresh(200000, 'n');
    for (Operation op : {Operation::kWrite, Operation::kFlush, Operation::kRename}) {
        for (int nth = 1; nth <= 4; ++nth) {
            WriteFile(name, old);
            platform::faults::FailNth(op, nth);
            platform::ReplacementFile file(name);
            bool ok = file.Open();
            // In pieces, so that several writes happen.
            for (size_t at = 0; ok && at < fresh.size(); at += 70000) ok = file.Write(fresh.substr(at, 70000));
            ok = ok && file.Commit();
            const bool failed = !platform::faults::StillArmed(op);  // the armed one was reached
            platform::faults::FailNth(op, 0);
            std::string now;
            ASSERT_TRUE(platform::ReadFileBytes(name, &now));
            if (failed) {
                EXPECT_FALSE(ok) << static_cast<int>(op) << " " << nth;
                EXPECT_NE(file.error(), 0u);
                EXPECT_TRUE(now == old) << "the old content was damaged (" << static_cast<int>(op) << " " << nth << ")";
            } else {
                EXPECT_TRUE(ok);
                EXPECT_TRUE(now == fresh);
            }
        }
    }
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

}  // namespace
}  // namespace qv::test
