/*
 * Implements the tree's nodes. A DBNode keeps its name inline behind the object, its children in
 * an intrusive tree with a count, and its values in two forms, DBValue objects and compact
 * records; look-ups try objects first, then records, and turn a record into an object when one is
 * asked for. Changes call TreeChanged and mark the node. The COM methods convert BSTR arguments
 * and go through WalkPath, GetOrMakeValue and FindValueEntry. Open and Close forward to the
 * owner's OpenStore and CloseStore, whose nesting decides when the store is loaded and saved. The
 * enumerator's methods at the end walk by a name cursor.
 */
#include "qvcommdb/db_node.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/bstr.h"
#include "platform/com_boundary.h"
#include "qvcommdb/byte_scan.h"
#include "qvcommdb/tree_generation.h"
#include "qvcommdb/xml_parser.h"

namespace qv::db {

using platform::BstrToAnsi;

// kNew checks the name as text, kFromFile checks the raw bytes, and kTaken accepts any name
// without a check.
bool IsValidName(std::string_view name, NameRule rule) {
    switch (rule) {
        case NameRule::kNew:
            return xml::IsXmlNameText(name);
        case NameRule::kFromFile:
            return xml::IsXmlName(name.data(), name.size());
        case NameRule::kTaken:
            break;
    }
    return true;
}

DBNode::DBNode(std::string_view name, TreeOwner* manager, int depth)
    : ComObject(1), name_length_(static_cast<uint32_t>(name.size())), up_(reinterpret_cast<uintptr_t>(manager) | (manager ? 1 : 0)), depth_(static_cast<uint8_t>(depth)) {
    // The name goes into the bytes Create allocates past the object (sizeof + length + 1) and is
    // ended with a zero byte.
    char* behind = reinterpret_cast<char*>(this + 1);
    std::memcpy(behind, name.data(), name.size());
    behind[name.size()] = '\0';
}

// A node is one of the many objects of a tree: its size is watched.
static_assert(sizeof(void*) != 8 || sizeof(DBNode) == 80);

DBNode* DBNode::Create(std::string_view name, TreeOwner* manager, int depth) {
    // The length is kept in a uint32_t, so longer names are refused rather than allowed to wrap.
    if (name.size() >= UINT32_MAX) throw std::length_error("node name too long");
    const size_t size = sizeof(DBNode) + name.size() + 1;
    bool in_arena = false;
    // The owner's arena is used when there is an owner; in_arena_ is set after construction
    // because the constructor does not take it.
    void* memory = ObjectArena::AllocateIn(manager ? manager->object_arena() : nullptr, size, &in_arena);
    TreeChanged();
    DBNode* node = ::new (memory) DBNode(name, manager, depth);
    node->in_arena_ = in_arena;
    return node;
}

DBNode::~DBNode() {
    value_objects_.Clear([](DBValue* v) {
        // Detaching before the release keeps a value that a client still holds from pointing at
        // this node once it is gone.
        v->set_node(nullptr);
        v->Release();
    });
    child_count_ = 0;
    children_.Clear([](DBNode* c) {
        c->up_ = 0;
        c->Release();
    });
}

void DBNode::TakeChildrenOf(DBNode& other) {
    // The references go with the children.
    child_count_ += other.child_count_;
    other.child_count_ = 0;
    other.children_.TakeAll([&](DBNode* c) {
        children_.Insert(c, IntrusiveTree<DBNode>::Place{nullptr, true});
        c->up_ = reinterpret_cast<uintptr_t>(this);
    });
    MarkChanged();
}

// Goes depth first: each child drops its own subtree before its reference is released, so nodes
// that clients still hold are left detached, with no parent and no children. DBManager calls this
// on its root before releasing it.
void DBNode::ReleaseSubtree() {
    up_ = 0;
    child_count_ = 0;
    children_.Clear([](DBNode* c) {
        c->up_ = 0;
        c->ReleaseSubtree();
        c->Release();
    });
}

void DBNode::Adopt(DBValue* value, const IntrusiveTree<DBValue>::Place& place) {
    value_objects_.Insert(value, place);
    value->set_node(this);
    MarkChanged();
}

void DBNode::Adopt(DBNode* child, const IntrusiveTree<DBNode>::Place& place) {
    children_.Insert(child, place);
    ++child_count_;
    child->up_ = reinterpret_cast<uintptr_t>(this);
    MarkChanged();
}

void MarkNodeChanged(DBNode* node) { node->MarkChanged(); }

// Raising the epoch makes every range recorded under the old epoch stale without visiting the
// nodes. A saved size of 0 keeps SaveStore from mapping the old file.
void TreeOwner::ForgetSavedText() {
    if (++saved_epoch_ == 0) {
        // The count went round: ranges of long ago would count again, so every node forgets.
        saved_epoch_ = 1;
        struct Walk {
            static void Forget(DBNode* n) {
                n->ForgetSaved();
                n->children().ForEach([](DBNode* c) { Forget(c); });
            }
        };
        if (DBNode* r = root()) Walk::Forget(r);
    }
    saved_size_ = 0;
}

HRESULT DBNode::GetOrMakeChild(std::string_view name, DBNode** child, NameRule rule) {
    // One Locate gives both the existing child and the place where a new one goes, and Adopt then
    // reuses that place.
    const auto place = children_.Locate(name);
    if (place.found) {
        *child = place.found;
        return S_OK;
    }
    if (!IsValidName(name, rule)) return E_FAIL;
    // A bad name gives E_FAIL, and a node already at kMaxNodeDepth gives E_INVALIDARG.
    if (depth_ >= kMaxNodeDepth) return E_INVALIDARG;
    DBNode* made = Create(name, manager(), depth_ + 1);
    Adopt(made, place);
    *child = made;
    return S_OK;
}

bool DBNode::FindValueEntry(std::string_view name, ValueEntry* entry) const {
    if (const DBValue* v = value_objects_.Find(name)) {
        *entry = ValueEntry{v->name(), v->text(), v->text_needs_escape()};
        return true;
    }
    return value_records_.Find(name, entry);
}

// Promotes a record: the object is inserted and the record removed, so the name afterwards lives
// in exactly one of the two forms.
DBValue* DBNode::MakeValueObject(const ValueEntry& entry) {
    // Neither the content nor what the node writes changes: no change is counted.
    DBValue* made = DBValue::Create(entry.name, entry.text, nullptr, MarkOf(entry.needs_escape));
    const auto place = value_objects_.Locate(made->name());
    value_objects_.Insert(made, place);
    made->set_node(this);
    value_records_.Remove(made->name());
    return made;
}

DBValue* DBNode::FindValue(std::string_view name) {
    if (DBValue* v = value_objects_.Find(name)) return v;
    ValueEntry entry;
    return value_records_.Find(name, &entry) ? MakeValueObject(entry) : nullptr;
}

HRESULT DBNode::GetOrMakeValue(std::string_view name, DBValue** value) {
    if (DBValue* found = FindValue(name)) {
        *value = found;
        return S_OK;
    }
    // A new value name is checked with the default rule; existing names were accepted above
    // without a check.
    if (!IsValidName(name)) return E_FAIL;
    DBValue* made = DBValue::Create(name);
    TreeChanged();
    Adopt(made, value_objects_.Locate(name));
    *value = made;
    return S_OK;
}

bool DBNode::PutValue(std::string_view name, std::string_view text, EscapeMark mark, NameRule rule) {
    // An existing object is updated in place. Otherwise the records are tried, and the name is
    // checked only when no record already holds it.
    const auto place = value_objects_.Locate(name);
    if (place.found) {
        place.found->SetText(text, mark);
        return true;
    }
    ValueEntry existing;
    if (!value_records_.Find(name, &existing) && !IsValidName(name, rule)) return false;
    // kUnknown means the text is scanned: "a<b" needs escaping, "ab" does not.
    const bool escape = mark == EscapeMark::kUnknown ? NeedsEscape(text) : mark == EscapeMark::kNeedsEscape;
    ObjectArena* const arena = object_arena();
    switch (value_records_.Set(name, text, escape, arena)) {
        // The same text counts as no change.
        case ValueRecords::SetResult::kUnchanged:
            return true;
        case ValueRecords::SetResult::kChanged:
            TreeChanged();
            MarkChanged();
            return true;
        // When the records will not hold the value, it becomes an object at the place found at the
        // start.
        case ValueRecords::SetResult::kNotRecord:
            break;
    }
    DBValue* made = DBValue::Create(name, text, arena, MarkOf(escape));
    TreeChanged();
    Adopt(made, place);
    return true;
}

bool DBNode::PutValues(const ValueEntry* entries, size_t count, NameRule rule) {
    if (count == 0) return true;
    // On an empty node all names are checked first and the records are assigned in one go. An
    // invalid name, or a refusal by Assign, falls back to one PutValue per entry, which stops at
    // the first failure and keeps the entries already put.
    if (value_objects_.empty() && value_records_.empty()) {
        bool valid = true;
        for (size_t i = 0; i < count && valid; ++i) valid = IsValidName(entries[i].name, rule);
        if (valid && value_records_.Assign(entries, count, object_arena())) {
            TreeChanged();
            MarkChanged();
            return true;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const ValueEntry& e = entries[i];
        if (!PutValue(e.name, e.text, MarkOf(e.needs_escape), rule)) return false;
    }
    return true;
}

bool DBNode::NextValue(const std::string* after, std::string* name, DBValue** object) {
    const std::string_view cursor = after ? std::string_view(*after) : std::string_view();
    DBValue* o = after ? value_objects_.UpperBound(cursor) : value_objects_.First();
    ValueEntry record;
    // Merges the two sorted forms by taking the smaller of the next object and the next record.
    // With objects {"b"} and records {"a","c"}, the first call yields record "a", and a tie goes
    // to the object.
    const bool is_record = value_records_.Next(after ? &cursor : nullptr, &record) && (!o || NameBefore(record.name, o->name()));
    if (!is_record && !o) return false;
    name->assign(is_record ? record.name : o->name());
    // An object is made from a record only when the caller wants one.
    if (object) *object = is_record ? MakeValueObject(record) : o;
    return true;
}

HRESULT DBNode::WalkPath(std::string_view path, DBNode** result) {
    DBNode* node = this;
    for (;;) {
        // One leading '/' is dropped per step, so "//x" leaves an empty component and gives
        // E_INVALIDARG.
        if (!path.empty() && path.front() == '/') path.remove_prefix(1);
        const size_t slash = path.find('/');
        const std::string_view component = path.substr(0, slash);
        // For "a/b", "a" is taken and "/b" remains; the next pass strips the '/' and takes "b".
        // Nodes made on the way stay in the tree even when a later component fails, as with the
        // trailing slash in "a/".
        const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
        if (component.empty()) return E_INVALIDARG;
        DBNode* child = nullptr;
        const HRESULT hr = node->GetOrMakeChild(component, &child);
        if (FAILED(hr)) return hr;
        if (rest.empty()) {
            child->AddRef();
            *result = child;
            return S_OK;
        }
        node = child;
        path = rest;
    }
}

HRESULT DBNode::GetName(BSTR* pName) {
    return platform::Guarded([&] {
        if (!pName) return E_POINTER;
        *pName = platform::AnsiToBstr(name());
        return *pName ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT DBNode::GetValue(BSTR Name, IDBValue** ppValue) {
    return platform::Guarded([&] {
        if (!ppValue) return E_POINTER;
        *ppValue = FindValue(BstrToAnsi(Name));
        return *ppValue ? S_OK : E_FAIL;
    });
}

HRESULT DBNode::AddValue(BSTR Name, IDBValue** ppValue) {
    return platform::Guarded([&] {
        if (!ppValue) return E_POINTER;
        *ppValue = nullptr;
        DBValue* value = nullptr;
        const HRESULT hr = GetOrMakeValue(BstrToAnsi(Name), &value);
        if (SUCCEEDED(hr)) *ppValue = value;
        return hr;
    });
}

HRESULT DBNode::CreateNode(BSTR Path, IDBNode** ppNode) {
    return platform::Guarded([&] {
        if (!ppNode) return E_POINTER;
        *ppNode = nullptr;
        DBNode* node = nullptr;
        const HRESULT hr = WalkPath(BstrToAnsi(Path), &node);
        if (SUCCEEDED(hr)) *ppNode = node;
        return hr;
    });
}

HRESULT DBNode::Open(ULONG AccessType) {
    return platform::Guarded([&] {
        TreeOwner* const owner = manager();
        if (!owner) return E_FAIL;
        HRESULT hr = owner->OpenStore(AccessType);
        if (FAILED(hr)) return hr;
        // A new or deleted node opened without write is marked Refused, and its open is undone
        // with CloseStore.
        if ((state() == NodeState::New || state() == NodeState::Deleted) &&
            !(AccessType & QVDB_Access_WRITE)) {
            set_state(NodeState::Refused);
            owner->CloseStore();
            return E_INVALIDARG;
        }
        // Only the read and write bits are kept, collected over every open, and write decides the
        // state once it has been granted.
        access_ |= AccessType & (QVDB_Access_READ | QVDB_Access_WRITE);
        if (access_ & QVDB_Access_WRITE)
            set_state(NodeState::OpenWrite);
        else if (access_ & QVDB_Access_READ)
            set_state(NodeState::OpenRead);
        return S_OK;
    });
}

HRESULT DBNode::Close() {
    return platform::Guarded([&] {
        TreeOwner* const owner = manager();
        if (!owner) return E_FAIL;
        const HRESULT hr = owner->CloseStore();
        // The state changes only when the store closed; access_ is kept.
        if (SUCCEEDED(hr)) set_state(NodeState::Closed);
        return hr;
    });
}

HRESULT DBNode::Cancel() { return Close(); }

HRESULT DBNode::DeleteValue(BSTR Name) {
    return platform::Guarded([&] {
        const std::string name = BstrToAnsi(Name);
        DBValue* removed = value_objects_.Remove(name);
        // Objects are tried first, then records; a name in neither gives E_INVALIDARG and changes
        // nothing.
        if (!removed && !value_records_.Remove(name)) return E_INVALIDARG;
        TreeChanged();
        MarkChanged();
        if (removed) {
            // The value is detached before its reference goes, as in the destructor.
            removed->set_node(nullptr);
            removed->Release();
        }
        return S_OK;
    });
}

HRESULT DBNode::GetDWord(BSTR Name, ULONG* pVal) {
    return platform::Guarded([&] {
        ValueEntry value;
        if (!FindValueEntry(BstrToAnsi(Name), &value)) return E_FAIL;
        // The number is read out of the stored text.
        return DBValue::ReadDWord(value.text, pVal);
    });
}

HRESULT DBNode::GetString(BSTR Name, BSTR* pVal) {
    return platform::Guarded([&] {
        if (!pVal) return E_POINTER;
        ValueEntry value;
        if (!FindValueEntry(BstrToAnsi(Name), &value)) return E_FAIL;
        *pVal = platform::AnsiToBstr(value.text);
        return *pVal ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT DBNode::GetInterface(BSTR Name, IDBNode** ppVal) {
    return platform::Guarded([&] {
        if (!ppVal) return E_POINTER;
        *ppVal = FindChild(BstrToAnsi(Name));
        return *ppVal ? S_OK : E_FAIL;
    });
}

HRESULT DBNode::GetBlob(BSTR Name, ULONG* pSize, unsigned char** ppBlob) {
    return platform::Guarded([&] {
        ValueEntry value;
        // The look-up comes before the pointer check, so a missing name gives E_FAIL even when the
        // pointers are null.
        if (!FindValueEntry(BstrToAnsi(Name), &value)) return E_FAIL;
        if (!pSize || !ppBlob) return E_POINTER;
        *ppBlob = FillBlobBuffer(value.text, pSize);
        return S_OK;
    });
}

HRESULT DBNode::SetDWord(BSTR Name, ULONG Val) {
    return platform::Guarded([&] {
        DBValue* value = nullptr;
        // Every failure of GetOrMakeValue becomes E_FAIL in the setters.
        if (FAILED(GetOrMakeValue(BstrToAnsi(Name), &value))) return E_FAIL;
        return value->SetDWord(Val);
    });
}

HRESULT DBNode::SetString(BSTR Name, BSTR Val) {
    return platform::Guarded([&] {
        DBValue* value = nullptr;
        if (FAILED(GetOrMakeValue(BstrToAnsi(Name), &value))) return E_FAIL;
        value->SetText(BstrToAnsi(Val));
        return S_OK;
    });
}

HRESULT DBNode::SetInterface(BSTR Name, IDBNode* ppVal) {
    return platform::Guarded([&] {
        DBValue* value = nullptr;
        if (FAILED(GetOrMakeValue(BstrToAnsi(Name), &value))) return E_FAIL;
        return value->SetInterface(Name, ppVal);
    });
}

HRESULT DBNode::SetBlob(BSTR Name, ULONG Size, unsigned char* pBlob) {
    return platform::Guarded([&] {
        DBValue* value = nullptr;
        if (FAILED(GetOrMakeValue(BstrToAnsi(Name), &value))) return E_FAIL;
        return value->SetBlob(Name, Size, pBlob);
    });
}

HRESULT DBNode::EnumValues(IDBEnumNode** ppEnum) {
    return platform::Guarded([&] {
        if (!ppEnum) return E_POINTER;
        *ppEnum = DBEnumNode::Create(this, DBEnumNode::Kind::Values);
        return S_OK;
    });
}

HRESULT DBNode::EnumChildren(IDBEnumNode** ppEnum) {
    return platform::Guarded([&] {
        if (!ppEnum) return E_POINTER;
        *ppEnum = DBEnumNode::Create(this, DBEnumNode::Kind::Children);
        return S_OK;
    });
}

namespace {
void MarkDeleted(DBNode* node) {
    // Children are marked before their parent, down the whole subtree; nothing is removed from the
    // tree.
    node->children().ForEach([](DBNode* child) { MarkDeleted(child); });
    node->set_state(NodeState::Deleted);
}
}  // namespace

HRESULT DBNode::DeleteNode() {
    return platform::Guarded([&] {
        // Needs write access and a node that was not refused. The CloseStore that follows ends one
        // nesting level, and the outermost close saves the store.
        if (!(access_ & QVDB_Access_WRITE) || state() == NodeState::Refused) return E_INVALIDARG;
        TreeOwner* const owner = manager();
        if (!owner) return E_FAIL;
        MarkDeleted(this);
        TreeChanged();
        return FAILED(owner->CloseStore()) ? E_FAIL : S_OK;
    });
}

// ---- DBEnumNode ----------------------------------------------------------------------------

DBEnumNode::DBEnumNode(DBNode* node, Kind kind) : ComObject(1), node_(node), kind_(kind) { node_->AddRef(); }

DBEnumNode::~DBEnumNode() { node_->Release(); }

DBEnumNode* DBEnumNode::Create(DBNode* node, Kind kind) { return new DBEnumNode(node, kind); }

HRESULT DBEnumNode::GetCount(ULONG* pCount) noexcept {
    if (!pCount) return E_POINTER;
    *pCount = kind_ == Kind::Values ? node_->value_count() : node_->child_count();
    return S_OK;
}

bool DBEnumNode::Advance(IUnknown** entry) {
    const std::string* after = started_ ? &last_ : nullptr;
    if (kind_ == Kind::Values) {
        std::string name;
        DBValue* v = nullptr;
        // Values go through NextValue, so objects and records are merged in name order; with entry
        // null no object is made from a record.
        if (!node_->NextValue(after, &name, entry ? &v : nullptr)) return false;
        if (entry) *entry = static_cast<IDBValue*>(v);
        last_ = std::move(name);
    } else {
        DBNode* c = after ? node_->children().UpperBound(last_) : node_->children().First();
        if (!c) return false;
        if (entry) *entry = static_cast<IDBNode*>(c);
        last_.assign(c->name());
    }
    started_ = true;
    return true;
}

HRESULT DBEnumNode::NextIUnknown(IUnknown** ppVal) {
    return platform::Guarded([&] {
        if (!ppVal) return E_POINTER;
        *ppVal = nullptr;
        // Advance gives a borrowed pointer, which the AddRef below turns into the caller's own
        // reference.
        if (!Advance(ppVal)) return E_FAIL;
        (*ppVal)->AddRef();
        return S_OK;
    });
}

HRESULT DBEnumNode::Next(BSTR* pName) {
    return platform::Guarded([&] {
        if (!pName) return E_POINTER;
        *pName = nullptr;
        if (!Advance(nullptr)) return E_FAIL;
        *pName = platform::AnsiToBstr(last_);
        return *pName ? S_OK : E_OUTOFMEMORY;
    });
}

}  // namespace qv::db
