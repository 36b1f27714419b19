// Fuzzes what a terminal sends: a connect, the device report and a user backup and restore
// against answers made of the input. Each request the client sends is answered with a well-framed
// response (its sequence and command, a right CRC) whose status and payload are the next bytes of
// the input, so that every decoder of an answer's payload meets anything at all. Nothing may
// crash, overrun or wait; the backup's file either holds a whole backup or was not written.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/byte_stream.h"
#include "termbackup/backup_tool.h"
#include "termbackup/protocol.h"
#include "termbackup/terminal_client.h"

namespace {

using namespace qv;

// A peer that answers every request from the fuzzer's bytes.
class FuzzedTerminal final : public platform::ByteStream {
public:
    FuzzedTerminal(const uint8_t* data, size_t size) : in_(data), end_(data + size) {}

    platform::StreamResult WriteAll(const void* data, size_t size, std::chrono::steady_clock::time_point) override {
        const auto* p = static_cast<const uint8_t*>(data);
        request_.insert(request_.end(), p, p + size);
        // A whole request frame: answered at once.
        Buffer written(request_);
        int32_t status = 0;
        if (auto frame = term::ReceiveFrame(written, std::chrono::milliseconds(0), &status)) {
            request_.erase(request_.begin(), request_.begin() + static_cast<long>(written.used));
            Answer(*frame);
        }
        return platform::StreamResult::kOk;
    }
    platform::StreamResult ReadExact(void* data, size_t size, std::chrono::steady_clock::time_point) override {
        if (answers_.size() - read_ < size) return platform::StreamResult::kClosed;
        std::memcpy(data, answers_.data() + read_, size);
        read_ += size;
        return platform::StreamResult::kOk;
    }

private:
    // The bytes written so far, read back as a stream.
    struct Buffer final : platform::ByteStream {
        explicit Buffer(const std::vector<uint8_t>& b) : bytes(b) {}
        platform::StreamResult WriteAll(const void*, size_t, std::chrono::steady_clock::time_point) override {
            return platform::StreamResult::kClosed;
        }
        platform::StreamResult ReadExact(void* data, size_t size, std::chrono::steady_clock::time_point) override {
            if (bytes.size() - used < size) return platform::StreamResult::kClosed;
            std::memcpy(data, bytes.data() + used, size);
            used += size;
            return platform::StreamResult::kOk;
        }
        const std::vector<uint8_t>& bytes;
        size_t used = 0;
    };
    struct Sink final : platform::ByteStream {
        std::vector<uint8_t>* out;
        platform::StreamResult WriteAll(const void* data, size_t size, std::chrono::steady_clock::time_point) override {
            const auto* p = static_cast<const uint8_t*>(data);
            out->insert(out->end(), p, p + size);
            return platform::StreamResult::kOk;
        }
        platform::StreamResult ReadExact(void*, size_t, std::chrono::steady_clock::time_point) override {
            return platform::StreamResult::kClosed;
        }
    };

    void Answer(const term::Frame& request) {
        // Input: a length byte (the payload's), then a status byte (0: OK, else a code), then
        // the payload.
        if (in_ >= end_) return;  // no more answers: the line is silent
        size_t length = *in_++;
        if (length == 255 && end_ - in_ >= 2) length = static_cast<size_t>(in_[0] | in_[1] << 8), in_ += 2;
        const int32_t status = in_ < end_ ? -static_cast<int32_t>(*in_++) : 0;
        length = std::min<size_t>(length, static_cast<size_t>(end_ - in_));
        term::Frame answer;
        answer.response = true;
        answer.sequence = request.sequence;
        answer.command = request.command;
        term::PayloadWriter w;
        w.I32(status);
        w.Bytes(in_, length);  // with its length first, as the answers' byte fields go
        answer.payload = w.data();
        // Most payloads are numbers and texts, not one byte field: drop the length word half of
        // the time, as the input says.
        if (length % 2 == 1) answer.payload.erase(answer.payload.begin() + 4, answer.payload.begin() + 8);
        in_ += length;
        Sink sink;
        sink.out = &answers_;
        term::SendFrame(sink, answer, std::chrono::milliseconds(0));
    }

    const uint8_t* in_;
    const uint8_t* end_;
    std::vector<uint8_t> request_;
    std::vector<uint8_t> answers_;
    size_t read_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A directory of this process's own, removed when the fuzzer ends.
    static const struct Dir {
        std::string path = (std::filesystem::temp_directory_path() / ("qv-fuzz-" + std::to_string(::getpid()))).string();
        Dir() { std::filesystem::create_directories(path); }
        ~Dir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } own;
    const std::string& dir = own.path;
    term::TerminalControl control;
    if (!control.ConnectStream(std::make_unique<FuzzedTerminal>(data, size), 1)) return 0;
    std::vector<std::string> log;
    term::BackupTool tool(control, [&](const std::string& line) { log.push_back(line); });
    try {
        tool.ShowDeviceInfo();
        const std::string file = dir + "/users.dat";
        std::filesystem::remove(file);
        if (tool.BackupUsers(file)) tool.RestoreUsers(file);
    } catch (const term::ToolError&) {
        // A bad template digit and the like end a step with an error; that is allowed.
    }
    return 0;
}
