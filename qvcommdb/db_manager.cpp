#include "qvcommdb/db_manager.h"

#include "platform/bstr.h"
#include "platform/com_boundary.h"
#include "qvcommdb/store_format.h"
#include "qvcommdb/tree_generation.h"

namespace qv::db {

DBManager::DBManager() = default;

DBManager::~DBManager() {
    watcher_.reset();  // its thread ends before the store goes
    if (root_) {
        root_->ReleaseSubtree();
        root_->Release();
        root_ = nullptr;
    }
    if (store_.attached()) store_.DetachShared();
}

DBManager* DBManager::Create() { return new DBManager(); }

DBNode* DBManager::GetOrMakeRoot() {
    if (!root_) root_ = DBNode::Create(kRootNodeName, this, 1);
    return root_;
}

HRESULT DBManager::OpenStore(ULONG request) {
    if (access_type_ == 0) return E_FAIL;
    if (!(request & access_type_)) {
        if (!(access_type_ & QVDB_Access_WRITE)) return E_FAIL;
        access_type_ |= request;
    }
    if (open_nesting_ == 0) {
        const HRESULT hr = LoadStore(request);
        if (FAILED(hr) && !(hr == QVDB_E_LOADFAILED && (request & QVDB_Access_WRITE))) return hr;
    }
    ++open_nesting_;
    return S_OK;
}

HRESULT DBManager::CloseStore() {
    if (open_nesting_ == 0) return S_OK;
    HRESULT hr = S_OK;
    if (open_nesting_ == 1) hr = SaveStore();
    --open_nesting_;
    return hr;
}

// The outermost open: the tree takes in what the file holds, unless it holds what this tree
// last read or wrote.
HRESULT DBManager::LoadStore(ULONG request) {
    SharedStore::Content content;
    HRESULT hr = store_.BeginAccess(access_type_, TreeGeneration(), &content);
    if (FAILED(hr)) return hr;
    try {
        switch (content.kind) {
            case SharedStore::Content::Kind::kKnown:
                // A save of this tree wrote the file: its nodes are as a load of it would leave them.
                if (content.written_here && root_) MarkWrittenNodesLoaded(*root_);
                break;
            case SharedStore::Content::Kind::kNew: hr = MergeStoreText(*this, content.data, content.size); break;
            case SharedStore::Content::Kind::kUnreadable:
                ForgetSavedText();
                hr = QVDB_E_LOADFAILED;
                break;
        }
    } catch (...) {
        store_.AbandonAccess();
        return platform::HResultFromCurrentException();
    }
    return store_.FinishLoad(hr, request, TreeGeneration());
}

// The outermost close: a writer's tree replaces the file. The elements of unchanged subtrees
// are written straight out of the file as this tree last loaded or saved it, when the file still
// holds that.
HRESULT DBManager::SaveStore() {
    std::unique_ptr<platform::FileView> saved;
    std::string_view saved_text;
    size_t size = 0;
    const bool write = (access_type_ & QVDB_Access_WRITE) && root_ && root_->state() != NodeState::Deleted;
    platform::StoreFile::ContentMaker make;
    try {
        if (write && root_->saved_epoch() == saved_epoch() && saved_size() != 0) {
            saved = store_.MapUnchangedFile();
            if (saved && saved->size() == saved_size()) saved_text = std::string_view(saved->data(), saved->size());
        }
        // The text is made as it is written (an exception on the way writes nothing, and the
        // store ends the access all the same).
        make = [&](const platform::StoreFile::PieceWriter& piece) {
            return ComposeSavedText(*this, saved_text, piece, &size);
        };
    } catch (...) {
        ForgetSavedText();
        saved.reset();
        store_.AbandonAccess();
        return platform::HResultFromCurrentException() == E_OUTOFMEMORY ? E_OUTOFMEMORY : QVDB_E_SAVEFAILED;
    }
    const HRESULT hr = store_.EndAccess(access_type_, write ? &make : nullptr, std::move(saved), TreeGeneration());
    if (write) {
        // The new text is the saved text once it is in the file; else the ranges point nowhere.
        if (SUCCEEDED(hr))
            set_saved_size(size);
        else
            ForgetSavedText();
    }
    return hr;
}

HRESULT DBManager::QueryInterface(REFIID riid, void** ppv) noexcept {
    if (ppv && IsEqualIID(riid, IID_IDBNotify)) {
        *ppv = static_cast<IDBNotify*>(&notify_);
        AddRef();
        return S_OK;
    }
    return ComObject::QueryInterface(riid, ppv);
}

StoreWatcher& DBManager::Notify::Watcher() {
    if (!manager_.watcher_) manager_.watcher_ = std::make_unique<StoreWatcher>(manager_.store_.store_path());
    return *manager_.watcher_;
}

HRESULT DBManager::Notify::Watch(BSTR Path, IDBChangeSink* Sink, ULONG* pCookie) {
    return platform::Guarded([&] {
        if (!Sink || !pCookie) return E_POINTER;
        return Watcher().Add(platform::BstrToAnsi(Path), platform::ComPtr<IDBChangeSink>::Share(Sink), nullptr, pCookie,
                             nullptr);
    });
}

HRESULT DBManager::Notify::WatchHandle(BSTR Path, ULONG* pHandle, ULONG* pCookie) {
    return platform::Guarded([&] {
        if (!pHandle || !pCookie) return E_POINTER;
        uint32_t error = 0;
        auto handle = platform::WakeHandle::Create(&error);
        if (!handle) return HRESULT_FROM_WIN32(error);
        return Watcher().Add(platform::BstrToAnsi(Path), {}, std::move(handle), pCookie, pHandle);
    });
}

HRESULT DBManager::Notify::Unwatch(ULONG Cookie) {
    return platform::Guarded([&] { return manager_.watcher_ ? manager_.watcher_->Remove(Cookie) : E_INVALIDARG; });
}

HRESULT DBManager::Init(BSTR StoreName) {
    return platform::Guarded([&] {
        std::string path = platform::BstrToAnsi(StoreName);
        if (!path.empty()) store_.SetStorePath(path);
        store_.AttachShared();
        return S_OK;
    });
}

HRESULT DBManager::CreateNode(BSTR Path, IDBNode** ppNode) {
    return platform::Guarded([&] {
        if (!ppNode) return E_POINTER;
        *ppNode = nullptr;
        DBNode* root = GetOrMakeRoot();
        const std::string path = platform::BstrToAnsi(Path);
        if (path == kRootNodeName) {
            root->AddRef();
            *ppNode = root;
            return S_OK;
        }
        DBNode* node = nullptr;
        const HRESULT hr = root->WalkPath(path, &node);
        if (SUCCEEDED(hr)) *ppNode = node;
        return hr;
    });
}

HRESULT DBManager::SetAccessType(ULONG dwAccess, void* fpSetProtection) noexcept {
    access_type_ = dwAccess;
    store_.SetProtection(fpSetProtection);
    return S_OK;
}

}  // namespace qv::db
