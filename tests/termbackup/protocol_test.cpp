#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/utf.h"
#include "support/test_env.h"
#include "termbackup/protocol.h"
#include "termbackup/terminal_client.h"

namespace qv::test {
namespace {

using namespace term;

TEST(Protocol, CrcIsTheStandardCrc32) {
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("", 0), 0u);
    // Chained over pieces, the same as over the whole.
    const char text[] = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(Crc32(text + 10, sizeof text - 11, Crc32(text, 10)), Crc32(text, sizeof text - 1));
}

// The folding path (long runs, where the processor multiplies without carries) and the tables
// agree with the CRC computed bit by bit, at every length around the points where the folding
// changes its step, from any alignment and any running value, and in pieces.
TEST(Protocol, EveryWayOfComputingTheCrcGivesTheSameValue) {
    auto bitwise = [](const uint8_t* p, size_t n, uint32_t crc) {
        crc = ~crc;
        while (n--) {
            crc ^= *p++;
            for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        return ~crc;
    };
    std::vector<uint8_t> bytes(70000);
    uint32_t seed = 12345;
    for (auto& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 400; ++n) lengths.push_back(n);
    for (size_t n : {1023u, 1024u, 1025u, 4096u + 15u, 65536u, 69990u}) lengths.push_back(n);
    for (size_t offset : {0u, 1u, 7u}) {
        for (uint32_t start : {0u, 0xCBF43926u, 0xFFFFFFFFu}) {
            for (size_t n : lengths) {
                SCOPED_TRACE("offset " + std::to_string(offset) + ", length " + std::to_string(n));
                const uint32_t expected = bitwise(bytes.data() + offset, n, start);
                ASSERT_EQ(Crc32(bytes.data() + offset, n, start), expected);
                ASSERT_EQ(Crc32Tables(bytes.data() + offset, n, start), expected);
                ASSERT_EQ(Crc32(bytes.data() + offset + n / 3, n - n / 3, Crc32(bytes.data() + offset, n / 3, start)),
                          expected);
            }
        }
    }
}

// A stream over bytes in memory.
class MemoryStream final : public platform::ByteStream {
public:
    std::vector<uint8_t> bytes;
    size_t read_at = 0;
    platform::StreamResult WriteAll(const void* data, size_t size, platform::StreamDeadline) override {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        return platform::StreamResult::kOk;
    }
    platform::StreamResult ReadExact(void* data, size_t size, platform::StreamDeadline) override {
        if (bytes.size() - read_at < size) return platform::StreamResult::kClosed;
        std::memcpy(data, bytes.data() + read_at, size);
        read_at += size;
        return platform::StreamResult::kOk;
    }
};

TEST(Protocol, FramesRoundTripAndDamageIsNoticed) {
    const std::chrono::milliseconds later(1000);
    Frame frame;
    frame.sequence = 513;
    frame.command = Command::kReadTemplate;
    PayloadWriter w;
    w.I32(-5).Text("caf\xC3\xA9").Bytes(std::vector<uint8_t>{1, 2, 3});
    frame.payload = w.data();
    MemoryStream good;
    ASSERT_EQ(SendFrame(good, frame, later), platform::StreamResult::kOk);
    EXPECT_EQ(good.bytes.size(), 12 + frame.payload.size() + 4);
    EXPECT_EQ(std::string(good.bytes.begin(), good.bytes.begin() + 4), std::string("QT\x01\x01", 4));
    int32_t status = 1;
    auto back = ReceiveFrame(good, later, &status);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(status, kOk);
    EXPECT_EQ(back->sequence, 513);
    EXPECT_EQ(back->command, Command::kReadTemplate);
    PayloadReader r(back->payload);
    int32_t number = 0;
    std::string text;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(r.I32(&number) && r.Text(&text) && r.Bytes(&bytes));
    EXPECT_EQ(number, -5);
    EXPECT_EQ(text, "caf\xC3\xA9");
    EXPECT_TRUE(r.at_end());
    EXPECT_FALSE(r.I32(&number)) << "reading past the end fails";

    for (size_t at : {size_t{0}, size_t{2}, size_t{8}, good.bytes.size() - 1, size_t{14}}) {
        MemoryStream damaged;
        damaged.bytes = good.bytes;
        damaged.bytes[at] ^= 0x40;
        EXPECT_FALSE(ReceiveFrame(damaged, later, &status).has_value()) << at;
        EXPECT_TRUE(status == kErrorProtocol || status == kErrorLineLost) << at;
    }
    MemoryStream cut;
    cut.bytes.assign(good.bytes.begin(), good.bytes.end() - 3);
    EXPECT_FALSE(ReceiveFrame(cut, later, &status).has_value());
    EXPECT_EQ(status, kErrorLineLost);
}

TEST(DataFile, OnlyAWholeFileDecodes) {
    const std::vector<uint8_t> payload = {9, 8, 7, 6};
    const auto file = EncodeDataFile(payload);
    int32_t status = 1;
    EXPECT_EQ(DecodeDataFile(file, &status), payload);
    EXPECT_EQ(status, kOk);
    auto longer = file;
    longer.push_back(0);
    auto other_version = file;
    other_version[4] = 2;
    for (const auto& bad : {longer, other_version, std::vector<uint8_t>(file.begin(), file.end() - 1),
                            std::vector<uint8_t>()}) {
        EXPECT_FALSE(DecodeDataFile(bad, &status).has_value());
        EXPECT_EQ(status, kErrorDamagedFile);
    }
}

TEST(SerialPorts, MapToDevicesByEnvironmentOrByNumber) {
#if defined(_WIN32)
    EXPECT_EQ(SerialDeviceOf(1), "\\\\.\\COM1");
    EXPECT_EQ(SerialDeviceOf(12), "\\\\.\\COM12");
#else
    EXPECT_EQ(SerialDeviceOf(1), "/dev/ttyS0");
    EXPECT_EQ(SerialDeviceOf(12), "/dev/ttyS11");
#endif
}

// The answer to a request with a status (and, for a text command, a text).
Frame AnswerTo(const Frame& request, int32_t status, uint16_t sequence) {
    Frame answer;
    answer.response = true;
    answer.sequence = sequence;
    answer.command = request.command;
    PayloadWriter w;
    w.I32(status);
    if (status == kOk && request.command == Command::kFirmwareVersion) w.Text("Ver 1");
    answer.payload = w.data();
    return answer;
}

// A terminal whose line still carries a late answer to an earlier request: the client skips it
// and takes the answer with its own request's number.
TEST(Protocol, ALateAnswerToAnEarlierRequestIsSkipped) {
    auto listener = platform::StreamListener::ListenLoopback(0);
    ASSERT_NE(listener, nullptr);
    std::thread terminal([&] {
        auto line = listener->Accept(std::chrono::seconds(5));
        ASSERT_NE(line, nullptr);
        const std::chrono::milliseconds later(5000);
        int32_t status = 0;
        while (auto request = ReceiveFrame(*line, later, &status)) {
            // First the answer to an earlier request of the same kind, then this one's.
            SendFrame(*line, AnswerTo(*request, kErrorRefused, static_cast<uint16_t>(request->sequence - 1)), later);
            SendFrame(*line, AnswerTo(*request, kOk, request->sequence), later);
        }
    });
    TerminalControl control;
    ASSERT_TRUE(control.ConnectNetwork(u"127.0.0.1", listener->port()));
    std::u16string firmware;
    EXPECT_TRUE(control.GetFirmwareVersion(1, &firmware));
    EXPECT_EQ(firmware, u"Ver 1");
    control.CloseConnection();
    terminal.join();
}

// A terminal that goes while a large request is still being sent: the call ends with a code and
// the program goes on (no signal ends it).
TEST(Protocol, ATerminalThatGoesMidRequestGivesACode) {
    auto listener = platform::StreamListener::ListenLoopback(0);
    ASSERT_NE(listener, nullptr);
    std::thread terminal([&] {
        auto line = listener->Accept(std::chrono::seconds(5));
        ASSERT_NE(line, nullptr);
        int32_t status = 0;
        // The greeting and the start of the restore are answered; the first piece is not.
        for (int i = 0; i < 2; ++i) {
            auto request = ReceiveFrame(*line, std::chrono::milliseconds(5000), &status);
            ASSERT_TRUE(request.has_value());
            SendFrame(*line, AnswerTo(*request, kOk, request->sequence), std::chrono::milliseconds(5000));
        }
        uint8_t header[8];
        line->ReadExact(header, sizeof header, std::chrono::steady_clock::now() + std::chrono::seconds(5));
        // and the line goes, in the middle of the request
    });
    TempDir dir;
    const std::string file = dir.file("big.dbin");
    const std::vector<uint8_t> payload(8u << 20, 0x5A);
    const std::vector<uint8_t> bytes = EncodeDataFile(payload);
    WriteFile(file, std::string(bytes.begin(), bytes.end()));
    TerminalControl control;
    ASSERT_TRUE(control.ConnectNetwork(u"127.0.0.1", listener->port()));
    EXPECT_FALSE(control.RestoreData(platform::Utf8ToUtf16(file)));
    terminal.join();
    int32_t code = 0;
    control.GetLastErrorCode(&code);
    EXPECT_EQ(code, kErrorLineLost);
}

}  // namespace
}  // namespace qv::test
