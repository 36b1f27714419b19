#include <windows.h>

#include <atomic>

#include "platform/files.h"
#include "platform/wide_text.h"

namespace qv::platform {

namespace {
std::atomic<unsigned> g_counter{0};
}

struct ReplacementFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

std::filesystem::path NativePath(const std::string& utf8_name) { return std::filesystem::path(Wide(utf8_name)); }

bool FileExists(const std::string& name) { return GetFileAttributesW(Wide(name).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool ReadFileBytes(const std::string& name, std::string* bytes) {
    HANDLE file = CreateFileW(Wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bytes->clear();
    char chunk[1 << 16];
    bool ok = true;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
            ok = false;
            break;
        }
        if (n == 0) break;
        bytes->append(chunk, n);
    }
    CloseHandle(file);
    return ok;
}

ReplacementFile::ReplacementFile(std::string name) : name_(std::move(name)) {}

ReplacementFile::~ReplacementFile() {
    if (handle_) {
        handle_.reset();
        DeleteFileW(Wide(temp_).c_str());
    }
}

bool ReplacementFile::Open() {
    temp_ = name_ + ".~qv" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(g_counter++) + ".tmp";
    auto handle = std::make_unique<Handle>();
    handle->file = CreateFileW(Wide(temp_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle->file == INVALID_HANDLE_VALUE) return false;
    handle_ = std::move(handle);
    return true;
}

bool ReplacementFile::Flush() {
    if (failed_ || !handle_) return false;
    const char* p = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!WriteFile(handle_->file, p, chunk, &n, nullptr) || n == 0) {
            failed_ = true;
            break;
        }
        p += n;
        left -= n;
    }
    buffer_.clear();
    return !failed_;
}

bool ReplacementFile::Commit() {
    if (!Flush()) return false;
    if (!FlushFileBuffers(handle_->file)) return false;
    CloseHandle(handle_->file);
    handle_->file = INVALID_HANDLE_VALUE;
    if (!MoveFileExW(Wide(temp_).c_str(), Wide(name_).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return false;  // the destructor removes the temporary file
    handle_.reset();
    return true;
}

}  // namespace qv::platform
