/*
 * Backend-independent buffering of ReplacementFile: writes gather in a 64 KiB buffer and leave
 * through the backend's WriteOut, except in place, where everything waits for Commit.
 */
#include "platform/files.h"

namespace qv::platform {

namespace {
constexpr size_t kBufferSize = 1 << 16;
}

bool ReplacementFile::Write(std::string_view bytes) {
    if (failed_ || !handle_) return false;
    if (in_place_) {  // nothing reaches the file before Commit
        buffer_.append(bytes);
        return true;
    }
    // A write that would overflow the buffer empties it first, so the bytes keep their order; a
    // write of 64 KiB or more then skips the buffer.
    if (buffer_.size() + bytes.size() > kBufferSize && !Flush()) return false;
    if (bytes.size() >= kBufferSize) return WriteOut(bytes.data(), bytes.size());
    buffer_.append(bytes);
    return true;
}

bool ReplacementFile::Flush() {
    if (failed_ || !handle_) return false;
    if (in_place_) return true;  // Commit writes
    const bool ok = WriteOut(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
}

bool ReplaceFileContent(const std::string& name, std::string_view bytes) {
    ReplacementFile file(name);
    return file.Open() && file.Write(bytes) && file.Commit();
}

}  // namespace qv::platform
