/*
 * Win32 backend of the named objects: each one is a kernel object, a mutex from CreateMutexA and a
 * page-file-backed section from CreateFileMappingA, so the system itself gives the ownership,
 * abandonment and last-close lifetime that the POSIX backend builds by hand. Failures pass on the
 * GetLastError code.
 */
#include "platform/named_objects.h"
#include "platform/owned_win32.h"
#include "qvcomm/com_types.h"

namespace qv::platform {

namespace {

class Win32Mutex final : public NamedMutex {
public:
    explicit Win32Mutex(OwnedKernelHandle h) : h_(std::move(h)) {}
    // A time-out of zero only polls. WAIT_ABANDONED still hands ownership to this thread, so the
    // caller releases it just as after kObtained.
    WaitResult Wait(uint32_t timeout_ms) override {
        switch (WaitForSingleObject(h_.get(), timeout_ms)) {
            case WAIT_OBJECT_0: return WaitResult::kObtained;
            case WAIT_ABANDONED: return WaitResult::kAbandoned;
            case WAIT_TIMEOUT: return WaitResult::kTimeout;
            default: return WaitResult::kFailed;
        }
    }
    bool Release() override { return ReleaseMutex(h_.get()) != 0; }

private:
    OwnedKernelHandle h_;
};

class Win32Block final : public SharedBlock {
public:
    Win32Block(OwnedKernelHandle mapping, void* view, size_t size)
        : mapping_(std::move(mapping)), view_(view), size_(size) {}
    ~Win32Block() override { UnmapViewOfFile(view_); }  // the mapping goes after its view
    void* data() override { return view_; }
    size_t size() const override { return size_; }

private:
    OwnedKernelHandle mapping_;
    void* view_;
    size_t size_;
};

LPSECURITY_ATTRIBUTES AttributesOf(const SharedObjectSecurity* security) {
    return security ? static_cast<LPSECURITY_ATTRIBUTES>(security->attributes) : nullptr;
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::CreateOrOpen(const std::string& name, const SharedObjectSecurity* security,
                                                     bool initial_owner, bool* created, uint32_t* error) {
    // The system grants initial ownership only when this call creates the mutex; opening an
    // existing one never takes it.
    OwnedKernelHandle h(CreateMutexA(AttributesOf(security), initial_owner ? TRUE : FALSE, name.c_str()));
    if (!h) {
        if (error) *error = GetLastError();
        return nullptr;
    }
    // After a successful create, GetLastError tells whether the name already existed, so it is
    // read before any other system call.
    if (created) *created = GetLastError() != ERROR_ALREADY_EXISTS;
    return std::make_unique<Win32Mutex>(std::move(h));
}

std::unique_ptr<SharedBlock> SharedBlock::CreateOrOpen(const std::string& name, size_t size,
                                                       const SharedObjectSecurity* security, bool* existed,
                                                       uint32_t* error) {
    OwnedKernelHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, AttributesOf(security), PAGE_READWRITE, 0,
                                                 static_cast<DWORD>(size), name.c_str()));
    if (!mapping) {
        if (error) *error = GetLastError();
        return nullptr;
    }
    // Read at once for the same reason; an existing section keeps its own size, and its contents
    // are not zeroed again.
    const bool before = GetLastError() == ERROR_ALREADY_EXISTS;
    // A newly created section comes zero-filled from the system.
    void* view = MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, size);
    if (!view) {
        if (error) *error = GetLastError();
        return nullptr;
    }
    if (existed) *existed = before;
    return std::make_unique<Win32Block>(std::move(mapping), view, size);
}

}  // namespace qv::platform
