/*
 * Implements StoreFile on POSIX with a descriptor that carries an open-file-description lock. Open
 * takes a shared read lock or an exclusive write lock without waiting, so a refused lock comes
 * back as the sharing violation the Windows backend reports. Size, Identity and Map all work from
 * fstat of that descriptor. Replace hands the path to ReplaceAt and then drops the descriptor,
 * which releases the lock whatever ReplaceAt returned.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/owned.h"
#include "platform/store_file.h"

namespace qv::platform {

namespace {

// Every errno this backend reports goes through here, so callers see the same codes as on Windows.
uint32_t Win32ErrorOf(int err) { return Win32ErrorFromErrno(err); }

// Owns a mapping made by mmap and unmaps it when destroyed. p_ is public so that Map can attach
// the mapping after the object exists, and a null p_ leaves nothing to unmap.
class PosixView final : public FileView {
public:
    PosixView(void* p, size_t n) : p_(p), n_(n) {}
    ~PosixView() override {
        if (p_) ::munmap(p_, n_);
    }
    const char* data() const override { return static_cast<const char*>(p_); }
    size_t size() const override { return n_; }

    void* p_;

private:
    size_t n_;
};

// A small file is read into memory: cheaper than mapping and faulting in its pages.
class BufferView final : public FileView {
public:
    explicit BufferView(std::string bytes) : bytes_(std::move(bytes)) {}
    const char* data() const override { return bytes_.data(); }
    size_t size() const override { return bytes_.size(); }

private:
    std::string bytes_;
};

// Files under 256 KiB (262144 bytes) are read with pread; files of that size and larger are
// mapped.
constexpr size_t kReadBelow = 256 * 1024;

// How long after its last write a file's times are trusted to tell its content (see
// FileIdentity::settled).
constexpr int64_t kSettledAfterNs = 100000000;

class PosixStoreFile final : public StoreFile {
public:
    PosixStoreFile(Descriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

    uint64_t Size() override {
        struct stat st {};
        return ::fstat(fd_.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }

    bool Identity(FileIdentity* identity) override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return false;
        identity->device = static_cast<uint64_t>(st.st_dev);
        identity->file = static_cast<uint64_t>(st.st_ino);
        identity->size = static_cast<uint64_t>(st.st_size);
        // Seconds and nanoseconds are folded into one nanosecond count, so that modified and
        // changed compare as plain numbers.
        identity->modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        identity->changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const int64_t now_ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
        // The later of the two times counts. For example, a file changed 50 ms ago gives 50000000,
        // which is not above kSettledAfterNs, so settled stays false.
        identity->settled = now_ns - std::max(identity->modified, identity->changed) > kSettledAfterNs;
        return true;
    }

    std::unique_ptr<FileView> Map(uint32_t* error) override {
        // Only the low 32 bits of the size are kept: a file of 4 GiB plus 10 bytes maps as 10
        // bytes.
        const size_t size = static_cast<uint32_t>(Size());
        if (size == 0) return nullptr;
        if (size < kReadBelow) {
            std::string bytes(size, '\0');
            size_t done = 0;
            while (done < size) {
                const ssize_t n = ::pread(fd_.get(), bytes.data() + done, size - done, static_cast<off_t>(done));
                // An interrupted read is retried. An end of file or any other error stops the loop
                // and keeps what was read, so a file that shrank meanwhile gives a shorter view.
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            bytes.resize(done);
            if (bytes.empty()) return nullptr;
            return std::make_unique<BufferView>(std::move(bytes));
        }
        // The view's owner exists before the mapping does.
        auto view = std::make_unique<PosixView>(nullptr, size);
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd_.get(), 0);
        if (p == MAP_FAILED) {
            if (error) *error = Win32ErrorOf(errno);
            return nullptr;
        }
        view->p_ = p;
        return view;
    }

    bool Replace(const ContentMaker& make, std::unique_ptr<FileView> source,
                 const std::function<void(std::string_view)>& written, uint32_t* error) override {
        const bool ok = ReplaceAt(path_, make, std::move(source), written, error);
        fd_.reset();
        return ok;
    }

private:
    static bool Fail(uint32_t* error) {
        if (error) *error = Win32ErrorOf(errno);
        return false;
    }

    Descriptor fd_;
    std::string path_;
};

}  // namespace

std::unique_ptr<StoreFile> StoreFile::Open(const std::string& path, bool write, uint32_t* error) {
    // Owned from the open on: whatever fails afterwards, no descriptor (and no lock with it) is
    // left behind.
    Descriptor fd(::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        if (error) *error = Win32ErrorOf(errno);
        return nullptr;
    }
    // Locks of the open file description: they conflict between two opens in one process too,
    // as share modes do.
    struct flock lock {};
    // A zero l_start and l_len, as left by the initializer, lock the whole file however far it
    // grows.
    lock.l_type = write ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
        const int err = errno;
        if (error) *error = err == EAGAIN || err == EACCES ? kErrorSharingViolation : Win32ErrorOf(err);
        return nullptr;
    }
    return std::make_unique<PosixStoreFile>(std::move(fd), path);
}

}  // namespace qv::platform
