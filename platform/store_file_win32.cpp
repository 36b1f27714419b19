#include <algorithm>
#include <string>

#include "platform/owned_win32.h"
#include "platform/store_file.h"
#include "qvcomm/com_types.h"

namespace qv::platform {

namespace {

// A mapped view of the whole file; the view object exists before the mapping does, so that
// nothing that can fail comes between the mapping and its owner.
class Win32View final : public FileView {
public:
    ~Win32View() override {
        if (p_) UnmapViewOfFile(p_);  // the mapping goes after its view
    }
    bool Open(HANDLE file, size_t size, uint32_t* error) {
        n_ = size;
        mapping_.reset(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
        if (mapping_) p_ = MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0);
        if (!p_ && error) *error = GetLastError();
        return p_ != nullptr;
    }
    const char* data() const override { return static_cast<const char*>(p_); }
    size_t size() const override { return n_; }

private:
    OwnedKernelHandle mapping_;
    const void* p_ = nullptr;
    size_t n_ = 0;
};

class Win32StoreFile final : public StoreFile {
public:
    explicit Win32StoreFile(std::string path) : path_(std::move(path)) {}
    ~Win32StoreFile() override { CloseFile(); }

    uint64_t Size() override {
        LARGE_INTEGER size{};
        return GetFileSizeEx(h_.get(), &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
    }

    bool Identity(FileIdentity* identity) override {
        BY_HANDLE_FILE_INFORMATION info{};
        FILE_BASIC_INFO basic{};
        if (!GetFileInformationByHandle(h_.get(), &info) ||
            !GetFileInformationByHandleEx(h_.get(), FileBasicInfo, &basic, sizeof basic))
            return false;
        identity->device = info.dwVolumeSerialNumber;
        identity->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        identity->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        identity->modified = basic.LastWriteTime.QuadPart;
        identity->changed = basic.ChangeTime.QuadPart;
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        const int64_t now_ticks = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        // 100 ms in the 100-nanosecond ticks of the file times.
        identity->settled = now_ticks - std::max(identity->modified, identity->changed) > 1000000;
        return true;
    }

    std::unique_ptr<FileView> Map(uint32_t* error) override {
        const DWORD size = static_cast<DWORD>(Size());
        if (size == 0) return nullptr;
        auto view = std::make_unique<Win32View>();
        if (!view->Open(h_.get(), size, error)) return nullptr;
        return view;
    }

    bool Replace(const ContentMaker& make, std::unique_ptr<FileView> source,
                 const std::function<void(std::string_view)>& written, uint32_t* error) override {
        // The open file shares no deletion, so it must be closed before it can be replaced.
        CloseFile();
        return ReplaceAt(path_, make, std::move(source), written, error);
    }

private:
    void CloseFile() { h_.reset(); }

    OwnedFileHandle h_;
    std::string path_;
    friend std::unique_ptr<StoreFile> StoreFile::Open(const std::string&, bool, uint32_t*);
};

}  // namespace

std::unique_ptr<StoreFile> StoreFile::Open(const std::string& path, bool write, uint32_t* error) {
    // The owner exists before the handle does: nothing that can fail comes between the open and
    // the owner, so no handle (and no share mode with it) is ever left behind.
    auto file = std::make_unique<Win32StoreFile>(path);
    file->h_.reset(CreateFileA(path.c_str(), write ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file->h_) {
        if (error) *error = GetLastError();
        return nullptr;
    }
    return file;
}

}  // namespace qv::platform
