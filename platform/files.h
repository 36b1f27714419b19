// Files by their UTF-8 names, and the one way the programs replace a file.
//
// A name is UTF-8 on every backend; on Windows it reaches the wide file functions, so a name with
// Turkish letters is the same on disk as on screen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qv::platform {

// The path of a UTF-8 file name, for the standard library's file streams.
std::filesystem::path NativePath(const std::string& utf8_name);

bool FileExists(const std::string& name);

// The whole content of a file; false when it cannot be opened or read.
bool ReadFileBytes(const std::string& name, std::string* bytes);

// A file written beside its final name and moved over it only when whole: until Commit, a file
// of that name keeps its old content, and a process killed meanwhile leaves it whole. The
// temporary file gets a name no user would choose and goes away unless committed; what writers
// that were killed left beside the same name is removed when the next replacement opens.
//
// What the user has stays: a name that is a symbolic link has its target replaced (the link
// stays), and the replaced file keeps its permissions, owner and group. Where that cannot be
// done the new content is written into the file itself, flushed, and cut to its length: the
// best the place allows, when the directory may not be written (a store file the user may
// write in a directory the user may not) or the owner could not be kept.
class ReplacementFile {
public:
    explicit ReplacementFile(std::string name);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary file (or opens the file itself, as above); false when neither is
    // allowed.
    bool Open();
    bool Write(std::string_view bytes);
    bool Write(const void* data, size_t size) { return Write(std::string_view(static_cast<const char*>(data), size)); }
    // Writes out what is buffered, flushes it to the disk, moves it over the final name (an
    // existing file of that name is replaced, its permissions kept) and makes the move durable.
    // False, with the final name untouched, when any of it fails.
    bool Commit();

    const std::string& temporary_name() const { return temp_; }
    // Whether the content goes into the file itself (see above).
    bool in_place() const { return in_place_; }
    // The Win32 code of the failure, once Open, Write or Commit has failed.
    uint32_t error() const { return error_; }

private:
    bool Flush();
    // Appends bytes to the temporary file itself, unbuffered (a large write is not copied).
    bool WriteOut(const char* data, size_t size);
    bool CommitInPlace();  // POSIX: the in-place write, all or nothing
    bool Fail();  // records the system's error of the failed step; false
    struct Handle;

    std::string name_;
    std::string directory_;
    std::string temp_;
    std::unique_ptr<Handle> handle_;
    std::string buffer_;
    bool failed_ = false;
    bool in_place_ = false;
    uint32_t error_ = 0;
};

// From now on, files this process creates are readable and writable by their owner only (POSIX:
// the file-creation mask 077). On Windows a new file takes the permissions its directory hands
// down, which this leaves alone. A file that is replaced keeps its own permissions either way.
void CreateNewFilesPrivate();

// Replaces the file with `bytes` as ReplacementFile does.
bool ReplaceFileContent(const std::string& name, std::string_view bytes);

}  // namespace qv::platform
