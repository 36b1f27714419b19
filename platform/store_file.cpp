#include "platform/store_file.h"

#include "platform/codepage.h"
#include "platform/files.h"

namespace qv::platform {

bool StoreFile::SaveCopyAs(const std::string& path, uint32_t* error) {
    uint32_t map_error = 0;
    std::unique_ptr<FileView> view = Map(&map_error);
    if (!view && Size() != 0) {
        if (error) *error = map_error ? map_error : kErrorGenFailure;
        return false;
    }
    ReplacementFile copy(NarrowNameToUtf8(path));
    const bool ok = copy.Open() && (!view || copy.Write(view->data(), view->size())) && copy.Commit();
    if (!ok && error) *error = copy.error() ? copy.error() : kErrorGenFailure;
    return ok;
}

namespace {
// Writes one piece into `file`, showing each part to `written` first.
bool WritePiece(ReplacementFile& file, std::string_view piece, const std::function<void(std::string_view)>& written) {
    if (!written) return file.Write(piece);
    while (!piece.empty()) {
        const std::string_view part = piece.substr(0, StoreFile::kWrittenPiece);
        written(part);
        if (!file.Write(part)) return false;
        piece.remove_prefix(part.size());
    }
    return true;
}
}  // namespace

bool StoreFile::ReplaceAt(const std::string& path, const ContentMaker& make, std::unique_ptr<FileView> source,
                          const std::function<void(std::string_view)>& written, uint32_t* error) {
    // The one replace-file routine of the system: written beside, flushed, moved over the file
    // with its owner, group and permissions (or written in place where the directory allows
    // nothing else); a link's target is what is replaced.
    ReplacementFile file(NarrowNameToUtf8(path));
    bool ok = file.Open() && make([&](std::string_view piece) { return WritePiece(file, piece, written); });
    source.reset();  // a mapped file cannot be moved over on every system
    ok = ok && file.Commit();
    if (!ok && error) *error = file.error() ? file.error() : kErrorGenFailure;
    return ok;
}

}  // namespace qv::platform
