// POSIX backend of the named objects: each object is a shared memory object under /dev/shm.
//
// Lifetime: every open of an object holds a read lock on a companion lock file; the one that
// closes it last (it obtains the write lock) removes the object, as the last handle of a Win32
// object removes it, and an opener that finds no other holder removes what killed processes
// left. A process that dies drops its locks with it. No wait lasts longer than a second.
// The mutex is a robust, recursive, process-shared pthread mutex inside its object.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/named_objects.h"
#include "platform/owned.h"

namespace qv::platform {

namespace {

constexpr size_t kMaxShmName = 250;

// The object name as a shared memory name: "/qv." and the name with "/" and "%" escaped;
// a name too long for the system keeps its start and gets a hash of the whole.
std::string ShmName(const std::string& name) {
    std::string out = "/qv.";
    for (char c : name) {
        if (c == '/' || c == '%') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    if (out.size() > kMaxShmName) {
        char hash[20];
        std::snprintf(hash, sizeof hash, "#%016zx", std::hash<std::string>{}(out));
        out = out.substr(0, kMaxShmName - 17) + hash;
    }
    return out;
}

uint32_t Win32ErrorOf(int err) { return err == EACCES || err == EPERM ? kErrorAccessDenied : kErrorInternal; }

// No wait of the named objects lasts longer than the store's mutex time-out: a lock file that
// somebody holds for ever makes an open fail after this, never hang.
constexpr auto kPatience = std::chrono::milliseconds(1000);

using Clock = std::chrono::steady_clock;

// An open-file-description lock on one byte of the lifetime file, taken without blocking.
bool LockByte(int fd, short type, off_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// One open shared memory object with its lifetime lock.
//
// Every process (every open, in fact) that has the object holds a read lock on byte 0 of the
// companion lock file. An opener first tries the write lock: when it gets it, nobody has the
// object open, so whatever a killed process left under that name is stale and goes; the new
// object is made and the write lock turns into a read lock (atomically: fcntl converts). A
// closer that can turn its read lock into the write lock is the last one and removes the
// object, as the last handle of a Win32 object removes it. A process that dies drops its locks.
class ShmObject {
public:
    ~ShmObject() { Close(); }

    // Opens or creates the object of `size` bytes. `init` runs once, in the creating process,
    // before any other process can use the object.
    bool Open(const std::string& name, size_t size, unsigned mode, long group, bool* created, uint32_t* error,
              const std::function<void(void*)>& init) {
        group_ = group;
        const auto deadline = Clock::now() + kPatience;
        shm_name_ = ShmName(name);
        lock_path_ = "/dev/shm" + shm_name_ + ".lock";
        // The last closer removes the lock file too: a lock taken on a file that has gone from its
        // name meanwhile is given up, and the file under the name is opened again.
        for (;;) {
            lock_fd_.reset(::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
            if (!lock_fd_) return Fail(error);
            struct stat lock_stat {};
            if (::fstat(lock_fd_.get(), &lock_stat) == 0 && lock_stat.st_uid == ::geteuid()) Protect(lock_fd_.get(), mode);
            if (LockByte(lock_fd_.get(), F_WRLCK, 0) || LockByte(lock_fd_.get(), F_RDLCK, 0)) {
                if (LockFileIsTheNamedOne()) break;
            } else if (errno != EAGAIN && errno != EACCES) {
                return Fail(error);
            }
            lock_fd_.reset();
            if (Clock::now() >= deadline) return errno = ETIMEDOUT, Fail(error);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Alone with the name: what is there belongs to no live process. It is removed and made
        // anew; what another user's ended process left cannot be removed (the sticky /dev/shm),
        // so it is taken over and set up anew instead, as if it had been removed.
        if (LockByte(lock_fd_.get(), F_WRLCK, 0)) {
            ::shm_unlink(shm_name_.c_str());
            bool made = Create(size, mode, init);
            if (!made && errno == EEXIST) made = TakeOver(size, init);
            const int saved = errno;
            LockByte(lock_fd_.get(), F_RDLCK, 0);
            errno = saved;
            if (!made) return Fail(error);
            *created = true;
            return true;
        }
        // Others have it (or one of them is closing it, or making it): a read lock, then the
        // object as it is, or a new one when the last closer removed it meanwhile.
        while (!LockByte(lock_fd_.get(), F_RDLCK, 0)) {
            if (errno != EAGAIN && errno != EACCES) return Fail(error);
            if (Clock::now() >= deadline) return errno = ETIMEDOUT, Fail(error);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        while (Clock::now() < deadline) {
            if (Create(size, mode, init)) {
                *created = true;
                return true;
            }
            if (errno != EEXIST) return Fail(error);
            const Descriptor fd(::shm_open(shm_name_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0));
            if (!fd) {
                if (errno == ENOENT) continue;  // removed in between: make it anew
                return Fail(error);
            }
            // The creator may not have sized and set it up yet.
            bool mapped = false;
            struct stat st {};
            while (Clock::now() < deadline) {
                if (::fstat(fd.get(), &st) == 0 && static_cast<size_t>(st.st_size) >= size + kHeader) {
                    mapped = Map(fd.get(), size);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (!mapped) return errno = ETIMEDOUT, Fail(error);
            while (Ready()->load(std::memory_order_acquire) == 0) {
                if (Clock::now() >= deadline) return errno = ETIMEDOUT, Fail(error);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            *created = false;
            return true;
        }
        return errno = ETIMEDOUT, Fail(error);
    }

    void* data() { return static_cast<char*>(map_) + kHeader; }

    void Close() {
        if (map_) ::munmap(map_, map_size_);
        map_ = nullptr;
        if (lock_fd_) {
            // The last one out removes the object and its lock file (one that opened the lock
            // file meanwhile finds it gone from its name and opens the name again).
            if (LockByte(lock_fd_.get(), F_WRLCK, 0) && LockFileIsTheNamedOne()) {
                ::shm_unlink(shm_name_.c_str());
                ::unlink(lock_path_.c_str());
            }
            lock_fd_.reset();  // drops the lock
        }
    }

private:
    // The first 64 bytes of every object hold its "set up" flag.
    static constexpr size_t kHeader = 64;
    std::atomic<int>* Ready() { return static_cast<std::atomic<int>*>(map_); }

    // Makes the object under its name; false with errno (EEXIST when it is there).
    bool Create(size_t size, unsigned mode, const std::function<void(void*)>& init) {
        Descriptor fd(::shm_open(shm_name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (!fd) return false;
        Protect(fd.get(), mode);
        if (::ftruncate(fd.get(), static_cast<off_t>(size + kHeader)) != 0 || !Map(fd.get(), size)) {
            const int saved = errno;
            fd.reset();
            ::shm_unlink(shm_name_.c_str());
            errno = saved;
            return false;
        }
        fd.reset();
        init(data());
        Ready()->store(1, std::memory_order_release);
        return true;
    }
    // Whether the lock file held is still the one under its name.
    bool LockFileIsTheNamedOne() const {
        struct stat held {}, named {};
        return ::fstat(lock_fd_.get(), &held) == 0 && ::stat(lock_path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
               held.st_dev == named.st_dev;
    }
    // Sets up the object that is there under the name as a new one (its maker's process has
    // ended, and this one may not remove it).
    bool TakeOver(size_t size, const std::function<void(void*)>& init) {
        Descriptor fd(::shm_open(shm_name_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0));
        if (!fd) return false;
        struct stat st {};
        const bool sized = ::fstat(fd.get(), &st) == 0 &&
                           (static_cast<size_t>(st.st_size) >= size + kHeader ||
                            ::ftruncate(fd.get(), static_cast<off_t>(size + kHeader)) == 0);
        const bool mapped = sized && Map(fd.get(), size);
        const int saved = errno;
        fd.reset();
        if (!mapped) return errno = saved, false;
        Ready()->store(0, std::memory_order_relaxed);
        std::memset(data(), 0, size);
        init(data());
        Ready()->store(1, std::memory_order_release);
        return true;
    }
    // The object's users: its permission bits and group (a group the process is not in stays
    // the process's own).
    void Protect(int fd, unsigned mode) const {
        if (group_ >= 0) {
            const int refused = ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group_));
            (void)refused;
        }
        ::fchmod(fd, mode);
    }
    bool Map(int fd, size_t size) {
        map_size_ = size + kHeader;
        void* p = ::mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return false;
        map_ = p;
        return true;
    }
    bool Fail(uint32_t* error) {
        if (error) *error = Win32ErrorOf(errno);
        Close();
        return false;
    }

    std::string shm_name_;
    std::string lock_path_;
    long group_ = -1;
    Descriptor lock_fd_;  // the lock file, its byte 0 locked while the object is used
    void* map_ = nullptr;
    size_t map_size_ = 0;
};

class PosixMutex final : public NamedMutex {
public:
    bool Open(const std::string& name, unsigned mode, long group, bool initial_owner, bool* created, uint32_t* error) {
        if (!object_.Open(name, sizeof(pthread_mutex_t), mode, group, created, error, [](void* p) {
                pthread_mutexattr_t attr;
                pthread_mutexattr_init(&attr);
                pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
                pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
                pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
                pthread_mutex_init(static_cast<pthread_mutex_t*>(p), &attr);
                pthread_mutexattr_destroy(&attr);
            }))
            return false;
        mutex_ = static_cast<pthread_mutex_t*>(object_.data());
        if (*created && initial_owner) Wait(0);
        return true;
    }

    WaitResult Wait(uint32_t timeout_ms) override {
        int rc;
        if (timeout_ms == 0) {
            rc = pthread_mutex_trylock(mutex_);
            if (rc == EBUSY) return WaitResult::kTimeout;
        } else {
            timespec deadline{};
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_sec += timeout_ms / 1000;
            deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            do {
                rc = pthread_mutex_timedlock(mutex_, &deadline);
            } while (rc == EINTR);
            if (rc == ETIMEDOUT) return WaitResult::kTimeout;
        }
        if (rc == EOWNERDEAD) {
            // The owner died holding it: this thread has it now, and it becomes usable again.
            pthread_mutex_consistent(mutex_);
            return WaitResult::kAbandoned;
        }
        return rc == 0 ? WaitResult::kObtained : WaitResult::kFailed;
    }

    bool Release() override { return pthread_mutex_unlock(mutex_) == 0; }

private:
    ShmObject object_;
    pthread_mutex_t* mutex_ = nullptr;
};

class PosixBlock final : public SharedBlock {
public:
    bool Open(const std::string& name, size_t size, unsigned mode, long group, bool* existed, uint32_t* error) {
        size_ = size;
        bool created = false;
        if (!object_.Open(name, size, mode, group, &created, error, [size](void* p) { std::memset(p, 0, size); }))
            return false;
        *existed = !created;
        return true;
    }
    void* data() override { return object_.data(); }
    size_t size() const override { return size_; }

private:
    ShmObject object_;
    size_t size_ = 0;
};

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::CreateOrOpen(const std::string& name, const SharedObjectSecurity* security,
                                                     bool initial_owner, bool* created, uint32_t* error) {
    auto m = std::make_unique<PosixMutex>();
    bool made = false;
    if (!m->Open(name, security ? security->mode : 0600, security ? security->group : -1, initial_owner, &made, error))
        return nullptr;
    if (created) *created = made;
    return m;
}

std::unique_ptr<SharedBlock> SharedBlock::CreateOrOpen(const std::string& name, size_t size,
                                                       const SharedObjectSecurity* security, bool* existed,
                                                       uint32_t* error) {
    auto b = std::make_unique<PosixBlock>();
    bool before = false;
    if (!b->Open(name, size, security ? security->mode : 0600, security ? security->group : -1, &before, error))
        return nullptr;
    if (existed) *existed = before;
    return b;
}

}  // namespace qv::platform
