#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/files.h"

namespace qv::platform {

namespace {

std::atomic<unsigned> g_counter{0};

std::string DirectoryOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

bool WriteFully(int fd, const char* p, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

struct ReplacementFile::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

std::filesystem::path NativePath(const std::string& utf8_name) { return std::filesystem::path(utf8_name); }

bool FileExists(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
}

bool ReadFileBytes(const std::string& name, std::string* bytes) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes->clear();
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes->append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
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
        ::unlink(temp_.c_str());
    }
}

// Removes what replacements of `name` left when their writers were killed: temporary files of
// processes that are gone. A user's own files and those of live writers stay.
void RemoveLeftovers(const std::string& name) {
    const std::string dir = DirectoryOf(name);
    const std::string prefix = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1) + ".~qv";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (entry.compare(0, prefix.size(), prefix) != 0 || entry.size() < prefix.size() + 4 ||
            entry.compare(entry.size() - 4, 4, ".tmp") != 0)
            continue;
        const long pid = std::strtol(entry.c_str() + prefix.size(), nullptr, 10);
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) ::unlink((dir + "/" + entry).c_str());
    }
    ::closedir(d);
}

bool ReplacementFile::Open() {
    RemoveLeftovers(name_);
    temp_ = name_ + ".~qv" + std::to_string(::getpid()) + "-" + std::to_string(g_counter++) + ".tmp";
    auto handle = std::make_unique<Handle>();
    handle->fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle->fd < 0) return false;
    handle_ = std::move(handle);
    return true;
}

bool ReplacementFile::Flush() {
    if (failed_ || !handle_) return false;
    if (!WriteFully(handle_->fd, buffer_.data(), buffer_.size())) failed_ = true;
    buffer_.clear();
    return !failed_;
}

bool ReplacementFile::Commit() {
    if (!Flush()) return false;
    struct stat old;
    if (::stat(name_.c_str(), &old) == 0) ::fchmod(handle_->fd, old.st_mode & 07777);
    if (::fsync(handle_->fd) != 0) return false;
    if (::rename(temp_.c_str(), name_.c_str()) != 0) return false;
    handle_.reset();
    const int dir = ::open(DirectoryOf(name_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace qv::platform
