/*
 * Implements the enumerator over one node's values or its children. Both NextIUnknown and Next go
 * through Advance, which takes the first entry of the node's map at the first step and afterwards
 * the first entry whose name sorts after the cursor, then moves the cursor onto that name.
 */
#include "qvcommdb/db_enum.h"

#include "platform/bstr.h"
#include "platform/com_boundary.h"
#include "qvcommdb/db_node.h"

namespace qv::db {

DBEnumNode::DBEnumNode(DBNode* node, Kind kind) : ComObject(1), node_(node), kind_(kind) { node_->AddRef(); }

DBEnumNode::~DBEnumNode() { node_->Release(); }

DBEnumNode* DBEnumNode::Create(DBNode* node, Kind kind) { return new DBEnumNode(node, kind); }

HRESULT DBEnumNode::GetCount(ULONG* pCount) {
    if (!pCount) return E_POINTER;
    *pCount = kind_ == Kind::Values ? node_->values().size() : node_->children().size();
    return S_OK;
}

IUnknown* DBEnumNode::Advance(std::string* name) {
    IUnknown* entry = nullptr;
    std::string_view key;
    if (kind_ == Kind::Values) {
        // UpperBound on the last name means a deleted entry still leads on: after "b", with "b"
        // removed and "a" and "c" left, the next entry is "c".
        DBValue* v = started_ ? node_->values().UpperBound(last_) : node_->values().First();
        if (v) entry = static_cast<IDBValue*>(v), key = v->name();
    } else {
        DBNode* c = started_ ? node_->children().UpperBound(last_) : node_->children().First();
        if (c) entry = static_cast<IDBNode*>(c), key = c->name();
    }
    if (!entry) return nullptr;
    last_.assign(key);
    started_ = true;
    if (name) *name = last_;
    return entry;
}

HRESULT DBEnumNode::NextIUnknown(IUnknown** ppVal) {
    return platform::Guarded([&] {
        if (!ppVal) return E_POINTER;
        *ppVal = Advance(nullptr);
        // E_FAIL marks the end of the walk, with *ppVal left null.
        if (!*ppVal) return E_FAIL;
        (*ppVal)->AddRef();
        return S_OK;
    });
}

HRESULT DBEnumNode::Next(BSTR* pName) {
    return platform::Guarded([&] {
        if (!pName) return E_POINTER;
        *pName = nullptr;
        std::string name;
        if (!Advance(&name)) return E_FAIL;
        *pName = platform::AnsiToBstr(name);
        // A null string from AnsiToBstr is taken as a failed allocation.
        return *pName ? S_OK : E_OUTOFMEMORY;
    });
}

}  // namespace qv::db
