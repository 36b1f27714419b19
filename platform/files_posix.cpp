#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/owned_posix.h"
#include "platform/system_error.h"

namespace qv::platform {

namespace {

std::atomic<unsigned> g_counter{0};

// The start of a temporary file's name: the file's own name, cut so that the whole temporary
// name (".~qv", a process id, a counter, ".tmp") fits the system's limit of a name.
std::string TempStem(const std::string& file) {
    constexpr size_t kMostName = 255, kSuffix = 4 + 10 + 1 + 10 + 4;
    return file.size() + kSuffix > kMostName ? file.substr(0, kMostName - kSuffix) : file;
}

std::string DirectoryOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

}  // namespace

struct ReplacementFile::Handle {
    Descriptor fd;
};

void DescriptorCloser::Close(int fd) { ::close(fd); }

std::filesystem::path NativePath(const std::string& utf8_name) { return std::filesystem::path(utf8_name); }

void CreateNewFilesPrivate() { ::umask(077); }

bool FileExists(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
}

bool ReadFileBytes(const std::string& name, std::string* bytes) {
    const Descriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    bytes->clear();
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        bytes->append(chunk, static_cast<size_t>(n));
    }
    return true;
}

// A name that is a symbolic link stands for its target: the target is replaced and the link stays.
ReplacementFile::ReplacementFile(std::string name) : name_(std::move(name)) {
    struct stat st;
    if (::lstat(name_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* target = ::realpath(name_.c_str(), nullptr)) {
            name_ = target;
            std::free(target);
        }
    }
}

ReplacementFile::~ReplacementFile() {
    if (handle_) {
        handle_.reset();
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
}

// Removes what replacements of `name` left when their writers were killed: temporary files of
// processes that are gone. A user's own files and those of live writers stay.
void RemoveLeftovers(const std::string& name) {
    const std::string dir = DirectoryOf(name);
    const std::string prefix = TempStem(name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1)) + ".~qv";
    const OwnedDir d(::opendir(dir.c_str()));
    if (!d) return;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string entry = e->d_name;
        if (entry.compare(0, prefix.size(), prefix) != 0 || entry.size() < prefix.size() + 4 ||
            entry.compare(entry.size() - 4, 4, ".tmp") != 0)
            continue;
        const long pid = std::strtol(entry.c_str() + prefix.size(), nullptr, 10);
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) ::unlink((dir + "/" + entry).c_str());
    }
}

namespace {

// Writes of this size or more are handed to the disk at once (see WriteOut).
constexpr size_t kEarlyWriteback = 256 * 1024;

// Whether this process can give a file it makes the owner and group `st` names.
bool CanKeepOwner(const struct stat& st) {
    const uid_t uid = ::geteuid();
    if (uid == 0) return true;
    if (st.st_uid != uid) return false;
    if (st.st_gid == ::getegid()) return true;
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == st.st_gid) return true;
    return false;
}

bool WriteAt(int fd, const char* p, size_t size, off_t at) {
    while (size > 0) {
        if (faults::ShouldFail(faults::Operation::kWrite)) return errno = EIO, false;
        const ssize_t n = ::pwrite(fd, p, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Sync(int fd) {
    if (faults::ShouldFail(faults::Operation::kFlush)) return errno = EIO, false;
    return ::fsync(fd) == 0;
}

}  // namespace

// Either the old bytes or the new ones, also when the file is written in place: the old content
// is read first, the room for the new one is reserved before the first byte is overwritten (a
// full disk then changes nothing), and a write that fails after all puts the old bytes back.
bool ReplacementFile::CommitInPlace() {
    const int fd = handle_->fd.get();
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    const auto old_size = static_cast<size_t>(st.st_size);
    std::string old(old_size, '\0');
    bool have_old = true;
    for (size_t at = 0; at < old_size;) {
        const ssize_t n = ::pread(fd, old.data() + at, old_size - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            have_old = false;  // a file this user may write but not read: no way back
            break;
        }
        at += static_cast<size_t>(n);
    }
    if (buffer_.size() > old_size) {
        const int e = ::posix_fallocate(fd, 0, static_cast<off_t>(buffer_.size()));
        // A file system that cannot reserve goes on without (the way back still holds).
        if (e != 0 && e != EOPNOTSUPP && e != EINVAL) {
            if (::ftruncate(fd, static_cast<off_t>(old_size)) != 0) {}  // what a partial reservation added
            errno = e;
            return false;
        }
    }
    if (WriteAt(fd, buffer_.data(), buffer_.size(), 0) && ::ftruncate(fd, static_cast<off_t>(buffer_.size())) == 0 &&
        Sync(fd))
        return true;
    const int e = errno;
    if (have_old && WriteAt(fd, old.data(), old.size(), 0) && ::ftruncate(fd, static_cast<off_t>(old_size)) == 0)
        ::fsync(fd);
    errno = e;
    return false;
}

bool ReplacementFile::Fail() {
    error_ = Win32ErrorFromErrno(errno);
    failed_ = true;
    return false;
}

bool ReplacementFile::Open() {
    RemoveLeftovers(name_);
    directory_ = DirectoryOf(name_);
    const size_t slash = name_.rfind('/');
    const std::string file = slash == std::string::npos ? name_ : name_.substr(slash + 1);
    temp_ = name_.substr(0, name_.size() - file.size()) + TempStem(file) + ".~qv" + std::to_string(::getpid()) + "-" +
            std::to_string(g_counter++) + ".tmp";
    auto handle = std::make_unique<Handle>();
    struct stat old;
    const bool exists = ::stat(name_.c_str(), &old) == 0;
    if (!exists || CanKeepOwner(old)) {
        handle->fd.reset(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (handle->fd) {
            handle_ = std::move(handle);
            return true;
        }
        if (!exists || (errno != EACCES && errno != EPERM)) return Fail();
    }
    // The file itself, when the directory may not be written or a new file could not keep the
    // file's owner; opened for reading too, so that a failed write can put the old bytes back.
    handle->fd.reset(::open(name_.c_str(), O_RDWR | O_CLOEXEC));
    if (!handle->fd && errno == EACCES) handle->fd.reset(::open(name_.c_str(), O_WRONLY | O_CLOEXEC));
    if (!handle->fd) return Fail();
    temp_.clear();
    in_place_ = true;
    handle_ = std::move(handle);
    return true;
}

bool ReplacementFile::WriteOut(const char* data, size_t size) {
    if (failed_ || !handle_) return false;
    if (size == 0) return true;
    const off_t at = ::lseek(handle_->fd.get(), 0, SEEK_END);
    if (at < 0 || !WriteAt(handle_->fd.get(), data, size, at)) return Fail();
    // The disk starts on these bytes now, while the rest is being made, so that the flush at
    // the commit has little left to wait for (the flush still decides durability).
    if (size >= kEarlyWriteback) ::sync_file_range(handle_->fd.get(), at, static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
    return true;
}

bool ReplacementFile::Commit() {
    if (failed_ || !handle_) return false;
    if (in_place_) {
        if (!CommitInPlace()) return Fail();
        handle_.reset();
        buffer_.clear();
        return true;
    }
    if (!Flush()) return false;
    struct stat old;
    if (::stat(name_.c_str(), &old) == 0) {
        ::fchmod(handle_->fd.get(), old.st_mode & 07777);
        if (::fchown(handle_->fd.get(), old.st_uid, old.st_gid) != 0) return Fail();
        ::fchmod(handle_->fd.get(), old.st_mode & 07777);  // a change of owner may drop set-id bits
    }
    if (!Sync(handle_->fd.get())) return Fail();
    if (faults::ShouldFail(faults::Operation::kRename)) return errno = EIO, Fail();
    if (::rename(temp_.c_str(), name_.c_str()) != 0) return Fail();
    handle_.reset();
    // And the directory entry after the bytes: nothing that can fail is left on this path.
    const Descriptor dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return true;
}

}  // namespace qv::platform
