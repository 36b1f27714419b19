// DBManager: a client's tree and its accesses to the shared store.
#pragma once

#include <string>

#include "platform/com_object.h"
#include "platform/ref_count.h"
#include "qvcomm/qvcommdb.h"
#include "qvcommdb/db_node.h"
#include "qvcommdb/module.h"
#include "qvcommdb/shared_store.h"
#include "qvcommdb/store_watch.h"

namespace qv::db {

class DBManager final : public platform::ComObject<DBManager, IDBManager, IID_IDBManager>, public TreeOwner {
public:
    // A new manager with a count of 0: empty tree, access type 0.
    static DBManager* Create();

    // The root, made when missing (borrowed).
    DBNode* GetOrMakeRoot() override;
    DBNode* root() const override { return root_; }
    ULONG access_type() const { return access_type_; }
    int32_t open_nesting() const { return open_nesting_; }
    SharedStore& store() { return store_; }

    // Begins an access: grants the request against the access type and loads the store at
    // the outermost open.
    HRESULT OpenStore(ULONG request) override;
    // Ends an access: saves the store at the outermost close.
    HRESULT CloseStore() override;

    // IDBManager, and IDBNotify for the watches of the store.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override;
    HRESULT STDMETHODCALLTYPE Init(BSTR StoreName) override;
    HRESULT STDMETHODCALLTYPE CreateNode(BSTR Path, IDBNode** ppNode) override;
    HRESULT STDMETHODCALLTYPE SetAccessType(ULONG dwAccess, void* fpSetProtection) noexcept override;

private:
    DBManager();
    ~DBManager();
    HRESULT LoadStore(ULONG request);
    HRESULT SaveStore();

    DBNode* root_ = nullptr;  // one reference, the tree's
    int32_t open_nesting_ = 0;
    ULONG access_type_ = 0;
    SharedStore store_;

    // The manager's IDBNotify: its IUnknown is the manager's.
    class Notify final : public IDBNotify {
    public:
        explicit Notify(DBManager& manager) : manager_(manager) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
            return manager_.QueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() noexcept override { return manager_.AddRef(); }
        ULONG STDMETHODCALLTYPE Release() noexcept override { return manager_.Release(); }
        HRESULT STDMETHODCALLTYPE Watch(BSTR Path, IDBChangeSink* Sink, ULONG* pCookie) override;
        HRESULT STDMETHODCALLTYPE WatchHandle(BSTR Path, ULONG* pHandle, ULONG* pCookie) override;
        HRESULT STDMETHODCALLTYPE Unwatch(ULONG Cookie) override;

    private:
        StoreWatcher& Watcher();
        DBManager& manager_;
    };
    Notify notify_{*this};
    std::unique_ptr<StoreWatcher> watcher_;  // made at the first watch
    friend class platform::ComObject<DBManager, IDBManager, IID_IDBManager>;
    ModuleObjectToken token_;
};

}  // namespace qv::db
