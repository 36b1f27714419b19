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

// Bytes in memory as a stream: what is written is read back in order.
class Pipe final : public platform::ByteStream {
public:
    platform::StreamResult WriteAll(const void* data, size_t size, platform::StreamDeadline) override {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
        return platform::StreamResult::kOk;
    }
    platform::StreamResult ReadExact(void* data, size_t size, platform::StreamDeadline) override {
        if (bytes_.size() - read_ < size) return platform::StreamResult::kClosed;
        std::memcpy(data, bytes_.data() + read_, size);
        read_ += size;
        return platform::StreamResult::kOk;
    }
    size_t read_position() const { return read_; }
    void set_read_position(size_t at) { read_ = at; }

private:
    std::vector<uint8_t> bytes_;
    size_t read_ = 0;
};

// A peer that answers every request from the fuzzer's bytes.
class FuzzedTerminal final : public platform::ByteStream {
public:
    FuzzedTerminal(const uint8_t* data, size_t size) : in_(data), end_(data + size) {}

    platform::StreamResult WriteAll(const void* data, size_t size, platform::StreamDeadline t) override {
        requests_.WriteAll(data, size, t);
        // A whole request frame is answered at once; a part of one waits for the rest.
        const size_t start = requests_.read_position();
        int32_t status = 0;
        if (auto frame = term::ReceiveFrame(requests_, std::chrono::milliseconds(0), &status))
            Answer(*frame);
        else
            requests_.set_read_position(start);
        return platform::StreamResult::kOk;
    }
    platform::StreamResult ReadExact(void* data, size_t size, platform::StreamDeadline t) override {
        return answers_.ReadExact(data, size, t);
    }

private:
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
        term::SendFrame(answers_, answer, std::chrono::milliseconds(0));
    }

    const uint8_t* in_;
    const uint8_t* end_;
    Pipe requests_;  // what the client sent
    Pipe answers_;   // what it is to read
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
