#include "qvcommdb/store_watch.h"

#include <algorithm>

#include "platform/bstr.h"
#include "platform/com_boundary.h"
#include "qvcommdb/db_manager.h"
#include "qvcommdb/db_node.h"
#include "qvcommdb/db_value.h"
#include "qvcommdb/shared_store.h"

namespace qv::db {

namespace {

// How long the thread sleeps at the most between two looks at its flags (a stop interrupts it
// at once; this bounds only a lost interruption).
constexpr uint32_t kLongestSleepMs = 60000;

// FNV-1a over a subtree: names, values and their texts in name order, deleted nodes left out.
constexpr uint64_t kAbsent = 0;
void Mix(uint64_t* digest, std::string_view bytes, char end) {
    for (unsigned char c : bytes) *digest = (*digest ^ c) * 1099511628211ull;
    *digest = (*digest ^ static_cast<unsigned char>(end)) * 1099511628211ull;
}

void DigestOf(const DBNode& node, uint64_t* digest) {
    Mix(digest, node.name(), '{');
    node.ForEachValue([&](const ValueEntry& v) {
        Mix(digest, v.name, '=');
        Mix(digest, v.text, ';');
    });
    node.children().ForEach([&](const DBNode* child) {
        if (child->state() != NodeState::Deleted && child->state() != NodeState::New) DigestOf(*child, digest);
    });
    Mix(digest, {}, '}');
}

// The node at `path` below the root, as the last load met it; null when the store has none.
const DBNode* Find(const DBNode* root, const std::string& path) {
    std::string_view rest(path);
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const DBNode* node = root;
    while (node && !rest.empty()) {
        const size_t slash = rest.find('/');
        node = node->children().Find(rest.substr(0, slash));
        if (node && (node->state() == NodeState::Deleted || node->state() == NodeState::New)) node = nullptr;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return node;
}

}  // namespace

StoreWatcher::StoreWatcher(std::string store_path) : store_path_(std::move(store_path)) {}

StoreWatcher::~StoreWatcher() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    if (signal_) signal_->Interrupt();
    if (!thread_.joinable()) return;
    // A manager released from its own callback: the thread ends by itself once it returns.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

HRESULT StoreWatcher::Add(const std::string& path, platform::ComPtr<IDBChangeSink> sink,
                          std::unique_ptr<platform::WakeHandle> handle, ULONG* cookie, ULONG* native_handle) {
    if (!signal_) {
        uint32_t error = 0;
        signal_ = OpenChangeSignal(store_path_, &error);
        if (!signal_) return HRESULT_FROM_WIN32(error);
    }
    auto watch = std::make_shared<Watch>();
    watch->path = path;
    watch->sink = std::move(sink);
    watch->handle = std::move(handle);
    if (native_handle && watch->handle) *native_handle = static_cast<ULONG>(watch->handle->native());
    std::unique_lock guard(lock_);
    watch->cookie = next_cookie_++;
    *cookie = watch->cookie;
    watches_.push_back(watch);
    pending_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    signal_->Interrupt();
    known_.wait(guard, [&] { return watch->known || stop_; });
    return S_OK;
}

HRESULT StoreWatcher::Remove(ULONG cookie) {
    std::shared_ptr<Watch> removed;
    {
        std::lock_guard guard(lock_);
        const auto found = std::find_if(watches_.begin(), watches_.end(),
                                        [&](const std::shared_ptr<Watch>& w) { return w->cookie == cookie; });
        if (found == watches_.end()) return E_INVALIDARG;
        removed = *found;
        watches_.erase(found);
    }
    // A telling in progress on the thread ends before the watch goes (on the thread itself, the
    // lock is its own already).
    std::lock_guard telling(telling_);
    removed.reset();
    return S_OK;
}

std::vector<uint64_t> StoreWatcher::Digests(const std::vector<std::string>& paths) const {
    std::vector<uint64_t> digests(paths.size(), kAbsent);
    // A fresh manager each time: a tree keeps what earlier loads met, the file may have lost it.
    auto manager = platform::ComPtr<DBManager>::Share(DBManager::Create());
    manager->Init(platform::Bstr::FromAnsi(store_path_).get());
    manager->SetAccessType(QVDB_Access_READ, nullptr);
    DBNode* root = manager->GetOrMakeRoot();
    if (root->Open(QVDB_Access_READ) != S_OK) return digests;  // no store yet: nothing in it
    for (size_t i = 0; i < paths.size(); ++i) {
        if (const DBNode* node = Find(root, paths[i]); node && node->state() != NodeState::New) {
            uint64_t digest = 14695981039346656037ull;
            DigestOf(*node, &digest);
            digests[i] = digest == kAbsent ? 1 : digest;
        }
    }
    root->Close();  // the store mutex is given back before anybody is told
    return digests;
}

void StoreWatcher::Run() {
    uint32_t seen = signal_->count();
    bool changed = false;
    for (;;) {
        if (!Look(changed)) break;
        // The count is read before the next load: a save during that load wakes the thread again.
        const uint32_t now = signal_->Wait(seen, kLongestSleepMs);
        changed = now != seen;
        seen = now;
    }
    known_.notify_all();
}

bool StoreWatcher::Look(bool changed) {
    {
        // The watches are held only for this look: a removed one goes with its handle at once.
        std::vector<std::shared_ptr<Watch>> watches;
        {
            std::lock_guard guard(lock_);
            if (stop_) return false;
            if (changed || pending_) watches = watches_;
            pending_ = false;
        }
        if (!watches.empty()) {
            std::vector<std::string> paths;
            for (const auto& w : watches) paths.push_back(w->path);
            const std::vector<uint64_t> digests = Digests(paths);
            std::vector<std::shared_ptr<Watch>> to_tell;
            {
                std::lock_guard guard(lock_);
                for (size_t i = 0; i < watches.size(); ++i) {
                    Watch& w = *watches[i];
                    if (w.known && w.digest != digests[i]) to_tell.push_back(watches[i]);
                    w.digest = digests[i];
                    w.known = true;
                }
            }
            known_.notify_all();
            std::lock_guard telling(telling_);
            for (const auto& w : to_tell) {
                {
                    // A watch removed meanwhile is told no more.
                    std::lock_guard guard(lock_);
                    if (std::find(watches_.begin(), watches_.end(), w) == watches_.end()) continue;
                }
                if (w->sink) {
                    // The client's exception stays in the client's callback.
                    platform::Guarded([&] { w->sink->Changed(platform::Bstr::FromAnsi(w->path).get()); });
                } else if (w->handle) {
                    w->handle->Signal();
                }
            }
        }
    }
    return true;
}

}  // namespace qv::db
