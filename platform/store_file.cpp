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

bool StoreFile::WritePiece(ReplacementFile& file, std::string_view piece,
                           const std::function<void(std::string_view)>& written) {
    if (!written) return file.Write(piece);
    while (!piece.empty()) {
        const std::string_view part = piece.substr(0, kWrittenPiece);
        written(part);
        if (!file.Write(part)) return false;
        piece.remove_prefix(part.size());
    }
    return true;
}

}  // namespace qv::platform
