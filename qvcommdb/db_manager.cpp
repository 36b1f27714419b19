#include "qvcommdb/db_manager.h"

#include "platform/bstr.h"

namespace qv::db {

DBManager::DBManager() = default;

DBManager::~DBManager() {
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
        const HRESULT hr = store_.LoadStore(*this, request);
        if (FAILED(hr) && !(hr == QVDB_E_LOADFAILED && (request & QVDB_Access_WRITE))) return hr;
    }
    ++open_nesting_;
    return S_OK;
}

HRESULT DBManager::CloseStore() {
    if (open_nesting_ == 0) return S_OK;
    HRESULT hr = S_OK;
    if (open_nesting_ == 1) hr = store_.SaveStore(*this);
    --open_nesting_;
    return hr;
}

HRESULT DBManager::Init(BSTR StoreName) {
    return ComGuard([&] {
        std::string path = platform::BstrToAnsi(StoreName);
        if (!path.empty()) store_.SetStorePath(path);
        store_.AttachShared();
        return S_OK;
    });
}

HRESULT DBManager::CreateNode(BSTR Path, IDBNode** ppNode) {
    return ComGuard([&] {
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

HRESULT DBManager::SetAccessType(ULONG dwAccess, void* fpSetProtection) {
    access_type_ = dwAccess;
    store_.SetProtection(fpSetProtection);
    return S_OK;
}

}  // namespace qv::db
