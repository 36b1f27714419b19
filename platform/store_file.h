// The store file of the configuration database, opened with its sharing rule.
//
// Other openers may read the file while it is open but not write it: two readers share it, a
// writer shares it with nobody. A refused open fails with error 32 (a sharing violation) on every
// backend. Replace puts new content in place so that the file always holds either the old or the
// new bytes, whatever happens during the call (a killed process, a failed write, a full disk, a
// power cut after it returned).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/system_error.h"

namespace qv::platform {


// A read-only view of a whole file.
class FileView {
public:
    virtual ~FileView() = default;
    virtual const char* data() const = 0;
    virtual size_t size() const = 0;
};

// What tells one state of a file from another without reading it: where it lives (device and
// file number), its size, and its modification and change times. A write or a replacement by
// any program changes it.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t file = 0;
    uint64_t size = 0;
    int64_t modified = 0;  // the system's own units
    int64_t changed = 0;
    // The file's times lie far enough in the past that a later write in the same tick of the
    // file system's clock (a few milliseconds on some) can no longer leave them as they are.
    // Only a settled identity tells that the content is the same.
    bool settled = false;
    bool operator==(const FileIdentity& o) const {
        return device == o.device && file == o.file && size == o.size && modified == o.modified && changed == o.changed;
    }
};

class StoreFile {
public:
    // Opens the file, creating an empty one when there is none. Null on failure, with the
    // system's error code (Win32 codes on every backend).
    static std::unique_ptr<StoreFile> Open(const std::string& path, bool write, uint32_t* error);
    virtual ~StoreFile() = default;

    // The file's size (low 32 bits are what a load maps), or 0 when it cannot be told.
    virtual uint64_t Size() = 0;
    // The open file's identity; false when the system cannot tell it.
    virtual bool Identity(FileIdentity* identity) = 0;
    // The whole file, read-only: mapped, or read into memory when it is small; null for an
    // empty file or on failure.
    virtual std::unique_ptr<FileView> Map(uint32_t* error) = 0;
    // Writes the file's whole present content to a new file `path` (named as the store's path
    // is), as a replacement writes; false with the error code when it cannot.
    bool SaveCopyAs(const std::string& path, uint32_t* error);
    // Receives the pieces of a new content, in order; false once they cannot be written.
    using PieceWriter = std::function<bool(std::string_view)>;
    // Makes a new content, handing its pieces to the writer as they are ready; false when it
    // could not (a piece that could not be written, or nothing to write).
    using ContentMaker = std::function<bool(const PieceWriter&)>;

    // Replaces the file's content with what `make` hands over, piece by piece: written beside
    // it, flushed to the disk, then moved over it. On failure the old content stays (an
    // exception from `make` goes on to the caller, leaving no file behind). The file counts as
    // closed after the call, whatever its outcome. `source` is the view some pieces may lie in
    // (of this file, as it was): it goes once everything is written and before the move, since
    // a mapped file cannot be moved over on every system. `written`, when given, sees every byte
    // once as it is written, in parts of at most kWrittenPiece bytes (while they are still in the
    // processor's cache).
    virtual bool Replace(const ContentMaker& make, std::unique_ptr<FileView> source,
                         const std::function<void(std::string_view)>& written, uint32_t* error) = 0;
    bool Replace(const char* data, size_t size, uint32_t* error) {
        return Replace([&](const PieceWriter& write) { return write(std::string_view(data, size)); }, nullptr,
                       nullptr, error);
    }
    static constexpr size_t kWrittenPiece = 1024 * 1024;

protected:
    // Replace for the file at `path` (a name in the ANSI code page), once the backend let go of
    // what keeps it from being replaced.
    static bool ReplaceAt(const std::string& path, const ContentMaker& make, std::unique_ptr<FileView> source,
                          const std::function<void(std::string_view)>& written, uint32_t* error);
};

}  // namespace qv::platform
