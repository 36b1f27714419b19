// The store file shared by the managers of a machine, the named mutex that serialises their
// accesses and the shared block that counts them. The store deals in the file's bytes: an
// access begins with what the file holds (or word that it holds what this manager last read or
// wrote) and ends with the text that replaces it; the manager merges and composes.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/change_signal.h"
#include "platform/named_objects.h"
#include "platform/store_file.h"
#include "qvcommdb/tree_generation.h"
#include "qvcomm/com_types.h"

namespace qv::db {

// Layout of the shared block: 272 bytes.
inline constexpr size_t kSharedBlockSize = 272;
inline constexpr size_t kSharedPathField = 261;       // offset 0: the path the first process wrote
inline constexpr size_t kProcessCountOffset = 264;    // signed 32-bit count of attached managers
inline constexpr uint32_t kInitialMutexTimeout = 1000;

inline constexpr char kDirectoryProblem[] =
    "Unable to create Quorvex directory. Check Windows directory permissions.";
inline constexpr char kTimeoutProblem[] = "Timeout on QVCommDB mutex";

// The name under which a store file that failed to load is kept, before the first save over it:
// the store's path, ".damaged-" and the UTC time ("20261212-162300").
std::string DamagedCopyName(const std::string& store_path, std::time_t when);

// The file-name part of a store path without directory and extension; "QVCommDB" when no path
// is given. Both separators count, on every system.
std::string StoreBaseName(const std::string& store_path);

// Prefix (when the global namespace exists) and base name, cut to 255 characters.
struct StoreObjectNames {
    std::string block;
    std::string mutex;
    std::string changes;  // the change signal's block (the mutex's length)
};
StoreObjectNames MakeStoreObjectNames(const std::string& store_path);

// The default store: the system directory, "Quorvex", "QVCommDB.xml".
std::string DefaultStoreDirectory();
std::string DefaultStorePath();

// The change signal of a store (empty path: the default store), which every save bumps and
// watchers wait on; open to the same users as the store's mutex. Null on failure, with the error.
std::unique_ptr<platform::ChangeSignal> OpenChangeSignal(const std::string& store_path, uint32_t* error);

class SharedStore {
public:
    SharedStore() = default;
    SharedStore(const SharedStore&) = delete;
    SharedStore& operator=(const SharedStore&) = delete;
    ~SharedStore();

    // The path given to Init; empty means the default store.
    void SetStorePath(const std::string& path) { store_path_ = path; }
    const std::string& store_path() const { return store_path_; }
    void SetProtection(void* routine) { protection_ = routine; }

    // Joins the machine's managers of this store (nothing once attached).
    bool AttachShared();
    // Leaves them, at the manager's teardown. An access still open then is ended without
    // saving: the file is closed and the mutex given back.
    void DetachShared();
    bool attached() const { return attached_; }
    uint32_t mutex_timeout() const { return mutex_timeout_; }
    // The machine's count of attached managers, as the shared block holds it now.
    int32_t process_count() const;

    // What the file holds at the start of an access.
    struct Content {
        enum class Kind {
            kKnown,       // what this manager last read or wrote, and its tree has not changed since
            kNew,         // bytes for the tree to take in: data and size, valid until FinishLoad
            kUnreadable,  // the file could not be read
        };
        Kind kind = Kind::kUnreadable;
        bool written_here = false;  // kKnown: this manager's own save wrote it
        const char* data = nullptr;
        size_t size = 0;
    };

    // An access, from the manager's outermost open to its close: BeginAccess (attached, the
    // mutex obtained, the file open), FinishLoad once the tree has taken the content in, then
    // EndAccess. `tree_generation` is the tree's change count (tree_generation.h) at that point.
    // A failure of BeginAccess, or of FinishLoad, ends the access (the mutex is given back),
    // except that FinishLoad keeps a write access to an unreadable file open: its save keeps the
    // file beside first. AbandonAccess ends an access at any point without writing.
    HRESULT BeginAccess(ULONG access_type, uint64_t tree_generation, Content* content);
    HRESULT FinishLoad(HRESULT taken_in, ULONG request, uint64_t tree_generation);
    // Ends the access. A write access replaces the file with `text` (none: the tree could not be
    // composed, QVDB_E_SAVEFAILED, and the file stays).
    HRESULT EndAccess(ULONG access_type, const std::optional<std::string_view>& text, uint64_t tree_generation);
    // The same with a text that `text` makes piece by piece as it is written (null: none); some
    // pieces may lie in `source` (MapUnchangedFile), which goes before the file is replaced.
    HRESULT EndAccess(ULONG access_type, const platform::StoreFile::ContentMaker* text,
                      std::unique_ptr<platform::FileView> source, uint64_t tree_generation);
    void AbandonAccess();
    // During an access: the file's bytes as they are, while no program wrote it since the access
    // began (its identity); null otherwise or when it cannot be read. The view must be gone
    // before EndAccess replaces the file.
    std::unique_ptr<platform::FileView> MapUnchangedFile();

private:
    bool Attach();
    bool AcquireStoreMutex();
    HRESULT OpenStoreFile(ULONG access_type);
    void CallProtection(ULONG on) const;
    int32_t* ProcessCount() const;

    std::string store_path_;
    void* protection_ = nullptr;
    bool attached_ = false;
    // The file held something that did not load, and the open went on: it is kept whole beside
    // before the save writes the tree over it.
    bool keep_damaged_ = false;
    HRESULT KeepDamagedFile();
    uint32_t mutex_timeout_ = kInitialMutexTimeout;
    std::unique_ptr<platform::NamedMutex> mutex_;
    platform::MutexHold hold_;  // from the outermost open's load to its save (goes before mutex_)
    std::unique_ptr<platform::SharedBlock> block_;
    std::unique_ptr<platform::StoreFile> file_;
    std::unique_ptr<platform::ChangeSignal> changes_;  // opened at the first save
    // Between BeginAccess and FinishLoad: the file's bytes and what was known of it then.
    struct Pending {
        std::unique_ptr<platform::FileView> view;
        Content::Kind kind = Content::Kind::kUnreadable;
        bool identified = false;
        platform::FileIdentity identity;
        uint32_t changes = 0;
    } pending_;

    // What the tree and the file held when this manager last loaded or saved: the content's
    // digest and size, and the tree's generation right after.
    struct Sync {
        bool valid = false;
        bool by_save = false;
        uint64_t digest = 0;
        size_t size = 0;
        uint64_t generation = 0;
        std::string bytes;  // the content itself, kept when it is small
        // The file's identity and the store's change count when it was last read whole: while
        // both stay, and the tree too, the file holds those bytes still (no need to read it).
        bool identity_valid = false;
        platform::FileIdentity identity;
        uint32_t changes = 0;
    } sync_;
    // The store's change count, 0 when the change signal cannot be opened.
    uint32_t ChangeCount();
    // Takes in a text part by part, as it is read or written, and makes what is remembered of
    // it: the bytes of a small text, the digest of a large one.
    class SyncRecorder {
    public:
        // Room for a small text first, so that taking parts in never asks for memory
        // (std::bad_alloc when there is none). `expected`: the text's size when known.
        explicit SyncRecorder(size_t expected = SIZE_MAX);
        void Add(std::string_view part);
        Sync Finish(bool by_save, uint64_t tree_generation);

    private:
        Sync sync_;
        ContentDigester digester_;
    };
    bool InSyncWith(const char* data, size_t size, uint64_t tree_generation) const;
};

}  // namespace qv::db
