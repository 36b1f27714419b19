/*
 * Windows backend of the UTF-8 file functions and of ReplacementFile, widening each name before it
 * reaches the wide API. Open clears the temporaries of dead processes, then creates its own beside
 * the target, named from the process id and a counter. WriteOut appends to that file, and Commit
 * flushes it and moves it over the target with MoveFileExW. The destructor deletes a temporary
 * file that was never committed.
 */
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/owned_win32.h"
#include "platform/owned.h"
#include "platform/system_error.h"
#include "platform/wide_text.h"

namespace qv::platform {

namespace {
std::atomic<unsigned> g_counter{0};
}

struct ReplacementFile::Handle {
    OwnedFileHandle file;
    std::wstring temp;  // the temporary file's name, ready for the destructor (which must not allocate)
};

std::filesystem::path NativePath(const std::string& utf8_name) { return std::filesystem::path(Wide(utf8_name)); }

void CreateNewFilesPrivate() {}

bool FileExists(const std::string& name) { return GetFileAttributesW(Wide(name).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool ReadFileBytes(const std::string& name, std::string* bytes) {
    // Sharing for read and write lets the file be read while another process holds it open, even
    // for writing.
    const OwnedFileHandle file(CreateFileW(Wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    bytes->clear();
    char chunk[1 << 16];
    bool ok = true;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) {
            ok = false;
            break;
        }
        if (n == 0) break;
        bytes->append(chunk, n);
    }
    return ok;
}

ReplacementFile::ReplacementFile(std::string name) : name_(std::move(name)) {}

ReplacementFile::~ReplacementFile() {
    if (handle_) {
        // The file was opened with no sharing, so its handle must close before DeleteFileW can
        // remove it. The name is moved out first because resetting handle_ destroys it.
        const std::wstring temp = std::move(handle_->temp);
        handle_.reset();
        DeleteFileW(temp.c_str());
    }
}

// Removes what replacements of `name` left when their writers were killed: temporary files of
// processes that are gone. A user's own files and those of live writers stay.
void RemoveLeftovers(const std::string& name) {
    const size_t slash = name.find_last_of("\\/");
    const std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string prefix = name.substr(slash == std::string::npos ? 0 : slash + 1) + ".~qv";
    WIN32_FIND_DATAW found;
    // The pattern is the full name plus ".~qv*.tmp", so it matches only this file's temporaries.
    // Found names carry no directory, so dir is put back before deleting.
    const OwnedFind search(FindFirstFileW(Wide(name + ".~qv*.tmp").c_str(), &found));
    if (!search) return;
    do {
        const std::string entry = Utf8(found.cFileName);
        if (entry.size() <= prefix.size()) continue;
        // strtoul reads the process id after the prefix and stops at the "-" before the counter:
        // "a.txt.~qv1234-0.tmp" gives 1234.
        const unsigned long pid = std::strtoul(entry.c_str() + prefix.size(), nullptr, 10);
        if (pid == 0 || pid == GetCurrentProcessId()) continue;
        // A file is deleted only if its process handle is already signalled (the process has
        // exited) or OpenProcess fails with ERROR_INVALID_PARAMETER (no process has that id).
        const OwnedKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
        if (process) {
            if (WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) continue;
        } else if (GetLastError() != ERROR_INVALID_PARAMETER) {
            continue;  // a process we may not look at is no process we know to be gone
        }
        DeleteFileW(Wide(dir + entry).c_str());
    } while (FindNextFileW(search.get(), &found));
}

bool ReplacementFile::Fail() {
    error_ = GetLastError();
    // Some failing steps leave no last error; kErrorGenFailure keeps error() nonzero once anything
    // has failed.
    if (error_ == 0) error_ = kErrorGenFailure;
    failed_ = true;
    return false;
}

bool ReplacementFile::Open() {
    RemoveLeftovers(name_);
    // The counter keeps the names of several replacements in one process apart, and CREATE_NEW
    // fails rather than reuse an existing file.
    temp_ = name_ + ".~qv" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(g_counter++) + ".tmp";
    auto handle = std::make_unique<Handle>();
    handle->temp = Wide(temp_);
    handle->file.reset(
        CreateFileW(handle->temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle->file) return Fail();
    handle_ = std::move(handle);
    return true;
}

bool ReplacementFile::WriteOut(const char* data, size_t size) {
    if (failed_ || !handle_) return false;
    const char* p = data;
    size_t left = size;
    while (left > 0) {
        // WriteFile takes a DWORD count, so writes go out in pieces of at most 2^30 bytes. A write
        // of n == 0 counts as a failure, so the loop cannot spin.
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD n = 0;
        if (faults::ShouldFail(faults::Operation::kWrite)) {
            SetLastError(kErrorGenFailure);
            return Fail();
        }
        if (!WriteFile(handle_->file.get(), p, chunk, &n, nullptr) || n == 0) return Fail();
        p += n;
        left -= n;
    }
    return true;
}

bool ReplacementFile::Commit() {
    if (failed_ || !handle_) return false;
    const std::wstring target = Wide(name_);  // before anything is closed or moved
    if (!Flush()) return false;
    if (faults::ShouldFail(faults::Operation::kFlush)) return SetLastError(kErrorGenFailure), Fail();
    if (!FlushFileBuffers(handle_->file.get())) return Fail();
    // Closed before the move: the file was opened without sharing, so MoveFileExW would otherwise
    // meet a sharing violation.
    handle_->file.reset();
    if (faults::ShouldFail(faults::Operation::kRename)) return SetLastError(kErrorGenFailure), Fail();
    // MOVEFILE_WRITE_THROUGH returns only once the move has reached the disk.
    if (!MoveFileExW(handle_->temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Fail();  // the destructor removes the temporary file
    // With handle_ gone, the destructor deletes nothing.
    handle_.reset();
    return true;
}

}  // namespace qv::platform
