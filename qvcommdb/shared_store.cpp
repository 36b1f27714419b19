#include "qvcommdb/shared_store.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <cstdio>
#include <cstring>
#include <functional>

#include "common/startup_services.h"
#include "common/trace_limiter.h"
#include "platform/com_boundary.h"
#include "platform/filesystem.h"
#include "platform/system_paths.h"
#include "qvcomm/qvcommdb.h"
#include "qvcommdb/tree_generation.h"

namespace qv::db {

namespace {

constexpr ULONG kProtectionWhat = 0x40000;
constexpr size_t kObjectNameBuffer = 256;

std::string Join(const std::string& dir, const char* name) { return dir + platform::kPathSeparator + name; }

std::string Format(const std::string& prefix, const std::string& base, const char* suffix) {
    char buffer[kObjectNameBuffer];
    std::snprintf(buffer, sizeof buffer, "%s%s%s", prefix.c_str(), base.c_str(), suffix);
    return buffer;
}

HRESULT FromSystemError(uint32_t error) {
    return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

TraceLimiter g_unload_trace;

}  // namespace

std::string StoreBaseName(const std::string& store_path) {
    const std::string path = store_path.empty() ? "\\QVCommDB.xml" : store_path;
    const size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

StoreObjectNames MakeStoreObjectNames(const std::string& store_path) {
    const std::string prefix = startup::HasGlobalNamespace() ? "Global\\" : "";
    std::string base = StoreBaseName(store_path);
    // The mutex name is the block's name with "_mux" after it. A base name too long for both
    // to fit the buffer keeps its start and ends in a digest of the whole, so that the two
    // names stay distinct and stores with long names that differ only at the end stay apart.
    constexpr size_t kMostName = kObjectNameBuffer - 1;
    if (prefix.size() + base.size() + 4 > kMostName) {
        uint64_t digest = 14695981039346656037ull;  // FNV-1a
        for (unsigned char c : base) digest = (digest ^ c) * 1099511628211ull;
        char tail[20];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(digest));
        base = base.substr(0, kMostName - prefix.size() - 4 - 17) + tail;
    }
    return {Format(prefix, base, ""), Format(prefix, base, "_mux"), Format(prefix, base, "_chg")};
}

std::string DamagedCopyName(const std::string& store_path, std::time_t when) {
    char stamp[32] = "0";
    if (const std::tm* utc = std::gmtime(&when)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", utc);
    return store_path + ".damaged-" + stamp;
}

std::string DefaultStoreDirectory() { return Join(platform::SystemDirectory(), "Quorvex"); }
std::string DefaultStorePath() { return Join(DefaultStoreDirectory(), "QVCommDB.xml"); }

std::unique_ptr<platform::ChangeSignal> OpenChangeSignal(const std::string& store_path, uint32_t* error) {
    const std::string path = store_path.empty() ? DefaultStorePath() : store_path;
    const platform::SharedObjectSecurity own =
        platform::SecurityForUsersOf(path, *startup::GetSharedObjectSecurity());
    return platform::ChangeSignal::Open(MakeStoreObjectNames(path).changes, &own, error);
}

SharedStore::~SharedStore() {
    if (attached_) DetachShared();
}

int32_t* SharedStore::ProcessCount() const {
    return reinterpret_cast<int32_t*>(static_cast<char*>(block_->data()) + kProcessCountOffset);
}

int32_t SharedStore::process_count() const {
    return attached_ ? std::atomic_ref<int32_t>(*ProcessCount()).load() : 0;
}

bool SharedStore::AttachShared() {
    if (attached_) return true;
    try {
        return Attach();
    } catch (...) {
        // Nothing half made stays (a mutex this manager made was given back on the way out).
        block_.reset();
        mutex_.reset();
        return false;
    }
}

bool SharedStore::Attach() {
    const StoreObjectNames names = MakeStoreObjectNames(store_path_);
    // Open to exactly the users of the store file (on POSIX; every user on Windows).
    const std::string users_of = store_path_.empty() ? DefaultStorePath() : store_path_;
    const platform::SharedObjectSecurity own =
        platform::SecurityForUsersOf(users_of, *startup::GetSharedObjectSecurity());
    const platform::SharedObjectSecurity* security = &own;
    bool created = false;
    uint32_t error = 0;
    // The process that makes the mutex holds it while it sets the block up.
    mutex_ = platform::NamedMutex::CreateOrOpen(names.mutex, security, true, &created, &error);
    if (!mutex_) return false;
    platform::MutexHold made(created ? mutex_.get() : nullptr);
    bool failed = false;
    const std::string default_dir = store_path_.empty() ? DefaultStoreDirectory() : std::string();
    bool existed = false;
    block_ = platform::SharedBlock::CreateOrOpen(names.block, kSharedBlockSize, security, &existed, &error);
    if (!block_) {
        failed = true;
    } else {
        if (!existed) {
            if (store_path_.empty()) {
                if (!startup::CreateDirectoryPath(default_dir.c_str())) {
                    const char* messages[] = {kDirectoryProblem};
                    startup::ReportProblem(1, startup::kProblemEventCode, 1, messages, 1);
                    failed = true;
                }
                store_path_ = Join(default_dir, "QVCommDB.xml");
            }
            char* field = static_cast<char*>(block_->data());
            std::memset(field, 0, kSharedPathField);
            std::memcpy(field, store_path_.data(), std::min(store_path_.size(), kSharedPathField));
        } else if (store_path_.empty()) {
            store_path_ = Join(default_dir, "QVCommDB.xml");
        }
        // A failed attach gives its place back, so that the next attempt counts only once.
        if (!failed) std::atomic_ref<int32_t>(*ProcessCount()).fetch_add(1);
    }
    // Only the mutex this manager made is its own to release: a thread that already holds the
    // mutex through another manager keeps holding it.
    made.reset();
    if (failed) {
        block_.reset();
        mutex_.reset();
        return false;
    }
    attached_ = true;
    return true;
}

void SharedStore::DetachShared() {
    if (!attached_) return;
    if (hold_) {
        file_.reset();
        hold_.reset();
    }
    const int32_t count = std::atomic_ref<int32_t>(*ProcessCount()).fetch_sub(1) - 1;
    g_unload_trace.Trace(startup::kTraceNotable, "[QVCOMMDB UNLOAD] process count:%d\n", count);
    mutex_.reset();
    block_.reset();
    attached_ = false;
}

bool SharedStore::AcquireStoreMutex() {
    switch (mutex_->Wait(mutex_timeout_)) {
        case platform::NamedMutex::WaitResult::kObtained:
        case platform::NamedMutex::WaitResult::kAbandoned:
            hold_ = platform::MutexHold(mutex_.get());
            return true;
        case platform::NamedMutex::WaitResult::kTimeout:
            if (mutex_timeout_ != 0) {
                const char* messages[] = {kTimeoutProblem};
                startup::ReportProblem(1, startup::kProblemEventCode, 1, messages, 0);
                mutex_timeout_ = 0;
            }
            return false;
        case platform::NamedMutex::WaitResult::kFailed:
            break;
    }
    // A wait that failed leaves the mutex with somebody else: the store is not safe to use.
    return false;
}

void SharedStore::CallProtection(ULONG on) const {
    if (!protection_) return;
    // The caller's routine must not break the sequence that holds the mutex.
    platform::Guarded([&] { reinterpret_cast<QVDB_SetProtection>(protection_)(kProtectionWhat, on); });
}

HRESULT SharedStore::OpenStoreFile(ULONG access_type) {
    if (file_) return S_OK;
    const bool write = (access_type & QVDB_Access_WRITE) != 0;
    if (write) CallProtection(0);
    uint32_t error = 0;
    try {
        file_ = platform::StoreFile::Open(store_path_, write, &error);
    } catch (...) {
        if (write) CallProtection(1);
        throw;
    }
    if (write) CallProtection(1);
    return file_ ? S_OK : FromSystemError(error);
}

namespace {
// Contents up to this size are kept and compared whole; larger ones by their digest.
constexpr size_t kKeepContentBelow = 64 * 1024;
}  // namespace

SharedStore::SyncRecorder::SyncRecorder(size_t expected) {
    sync_.bytes.reserve(std::min(expected, kKeepContentBelow));
}

void SharedStore::SyncRecorder::Add(std::string_view part) {
    digester_.Add(part.data(), part.size());
    sync_.size += part.size();
    if (sync_.size < kKeepContentBelow) sync_.bytes.append(part);  // within the room reserved
}

SharedStore::Sync SharedStore::SyncRecorder::Finish(bool by_save, uint64_t tree_generation) {
    Sync sync = std::move(sync_);
    sync.valid = true;
    sync.identity_valid = false;  // the caller tells it when it knows it
    sync.by_save = by_save;
    sync.generation = tree_generation;
    if (sync.size >= kKeepContentBelow) {
        sync.bytes = std::string();
        sync.digest = digester_.Finish();
    }
    return sync;
}

bool SharedStore::InSyncWith(const char* data, size_t size, uint64_t tree_generation) const {
    if (!sync_.valid || sync_.size != size || sync_.generation != tree_generation) return false;
    if (size < kKeepContentBelow) return std::memcmp(sync_.bytes.data(), data, size) == 0;
    return sync_.digest == ContentDigest(data, size);
}

uint32_t SharedStore::ChangeCount() {
    if (!changes_) {
        uint32_t error = 0;
        changes_ = OpenChangeSignal(store_path_, &error);
    }
    return changes_ ? changes_->count() : 0;
}

HRESULT SharedStore::BeginAccess(ULONG access_type, uint64_t tree_generation, Content* content) {
    if (!AttachShared()) return E_FAIL;
    if (!AcquireStoreMutex()) return E_ACCESSDENIED;
    *content = Content();
    try {
        const HRESULT hr = OpenStoreFile(access_type);
        if (FAILED(hr)) {
            hold_.reset();
            return hr;
        }
        keep_damaged_ = false;
        pending_ = Pending();
        // Nobody saved since this manager last read the file whole (the change count, bumped by
        // every save under the mutex this thread holds), no program wrote it (its identity), and
        // the tree did not change: the file holds what the tree was merged with.
        pending_.identified = file_->Identity(&pending_.identity);
        pending_.changes = ChangeCount();
        if (sync_.valid && sync_.identity_valid && pending_.identified && changes_ &&
            pending_.identity == sync_.identity && pending_.changes == sync_.changes &&
            sync_.generation == tree_generation) {
            content->kind = pending_.kind = Content::Kind::kKnown;
            content->written_here = sync_.by_save;
            return S_OK;
        }
        uint32_t error = 0;
        pending_.view = file_->Map(&error);
        if (!pending_.view) {
            content->kind = pending_.kind = Content::Kind::kUnreadable;
        } else if (InSyncWith(pending_.view->data(), pending_.view->size(), tree_generation)) {
            // The file holds what this tree last loaded or saved, and the tree has not changed
            // since: a merge would change nothing but the states of the nodes it meets.
            content->kind = pending_.kind = Content::Kind::kKnown;
            content->written_here = sync_.by_save;
            pending_.view.reset();
        } else {
            content->kind = pending_.kind = Content::Kind::kNew;
            content->data = pending_.view->data();
            content->size = pending_.view->size();
        }
        return S_OK;
    } catch (...) {
        AbandonAccess();
        return platform::HResultFromCurrentException();
    }
}

HRESULT SharedStore::FinishLoad(HRESULT taken_in, ULONG request, uint64_t tree_generation) {
    try {
        HRESULT hr = taken_in;
        if (pending_.kind == Content::Kind::kUnreadable) {
            hr = QVDB_E_LOADFAILED;
            keep_damaged_ = file_->Size() != 0;  // there is something that could not be read
        } else if (pending_.kind == Content::Kind::kNew) {
            if (SUCCEEDED(hr)) {
                SyncRecorder recorder(pending_.view->size());
                recorder.Add(std::string_view(pending_.view->data(), pending_.view->size()));
                sync_ = recorder.Finish(false, tree_generation);
            }
            keep_damaged_ = FAILED(hr);
        }
        pending_.view.reset();
        if (SUCCEEDED(hr) && sync_.valid) {
            sync_.identity_valid = pending_.identified && pending_.identity.settled;
            sync_.identity = pending_.identity;
            sync_.changes = pending_.changes;
        }
        if (FAILED(hr) && !(hr == QVDB_E_LOADFAILED && (request & QVDB_Access_WRITE))) {
            file_.reset();
            hold_.reset();
        }
        return hr;
    } catch (...) {
        AbandonAccess();
        return platform::HResultFromCurrentException();
    }
}

std::unique_ptr<platform::FileView> SharedStore::MapUnchangedFile() {
    if (!file_ || !pending_.identified) return nullptr;
    platform::FileIdentity now;
    if (!file_->Identity(&now) || !(now == pending_.identity)) return nullptr;
    uint32_t error = 0;
    return file_->Map(&error);
}

void SharedStore::AbandonAccess() {
    // Whatever failed inside (memory, most often), the access ends here: the file is closed and
    // the mutex given back, and the next access reads the file whole again.
    sync_.valid = false;
    pending_.view.reset();
    file_.reset();
    hold_.reset();
}

HRESULT SharedStore::KeepDamagedFile() {
    // The save would keep only what loaded before the damage: the file goes whole beside it
    // first, and without that copy nothing is written over it.
    const std::string copy = DamagedCopyName(store_path_, std::time(nullptr));
    uint32_t error = 0;
    const bool kept = file_->SaveCopyAs(copy, &error);
    const std::string message = kept ? "QVCommDB store file \"" + store_path_ +
                                           "\" could not be read; it is kept as \"" + copy +
                                           "\" before it is saved again."
                                     : "QVCommDB store file \"" + store_path_ +
                                           "\" could not be read, nor kept as \"" + copy +
                                           "\"; it is not saved over.";
    const char* messages[] = {message.c_str()};
    startup::ReportProblem(1, startup::kProblemEventCode, 1, messages, kept ? 0 : 1);
    if (!kept) return QVDB_E_SAVEFAILED;
    keep_damaged_ = false;
    return S_OK;
}

HRESULT SharedStore::EndAccess(ULONG access_type, const std::optional<std::string_view>& text,
                               uint64_t tree_generation) {
    if (!text) return EndAccess(access_type, nullptr, nullptr, tree_generation);
    const platform::StoreFile::ContentMaker make = [&](const platform::StoreFile::PieceWriter& write) {
        return write(*text);
    };
    return EndAccess(access_type, &make, nullptr, tree_generation);
}

HRESULT SharedStore::EndAccess(ULONG access_type, const platform::StoreFile::ContentMaker* text,
                               std::unique_ptr<platform::FileView> source, uint64_t tree_generation) {
    const bool write = (access_type & QVDB_Access_WRITE) != 0;
    bool protection_off = false;
    HRESULT hr = S_OK;
    try {
        hr = OpenStoreFile(access_type);
        if (SUCCEEDED(hr) && write && keep_damaged_) hr = KeepDamagedFile();
        if (SUCCEEDED(hr) && write) {
            CallProtection(0);
            protection_off = true;
            // What is remembered of the text is a help for the next load only, and a failure to
            // remember it is no failure of the save. It is taken as the text is written, while
            // its bytes are in the cache: the bytes of a small text, the digest of a large one.
            std::optional<SyncRecorder> recorder;
            try {
                recorder.emplace();
            } catch (const std::bad_alloc&) {
            }
            // One reference: the function holds it in place, with no memory to ask for.
            std::function<void(std::string_view)> seen;
            if (recorder) seen = [r = &*recorder](std::string_view part) { r->Add(part); };
            uint32_t error = 0;
            if (!text || !file_->Replace(*text, std::move(source), seen, &error)) hr = QVDB_E_SAVEFAILED;
            sync_.valid = false;
            if (SUCCEEDED(hr)) {
                // Watchers of every process are told, while the mutex is still held: a watcher
                // that reads the store after this reads what was saved.
                try {
                    uint32_t signal_error = 0;
                    if (!changes_) changes_ = OpenChangeSignal(store_path_, &signal_error);
                    if (changes_) changes_->Bump();
                } catch (const std::bad_alloc&) {
                    // Nobody is told of this save; it is a save all the same.
                }
                if (recorder) sync_ = recorder->Finish(true, tree_generation);
            }
        }
    } catch (...) {
        // A save that could not be made writes nothing; the access ends all the same.
        sync_.valid = false;
        hr = platform::HResultFromCurrentException() == E_OUTOFMEMORY ? E_OUTOFMEMORY : QVDB_E_SAVEFAILED;
    }
    file_.reset();
    if (protection_off) CallProtection(1);
    hold_.reset();
    return hr;
}

}  // namespace qv::db
