// DBNode: a named node of the tree with its values and children; DBEnumNode: a walk over the
// values or the children of a node in name order.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/com_object.h"
#include "platform/ref_count.h"
#include "qvcomm/qvcommdb.h"
#include "qvcommdb/db_value.h"
#include "qvcommdb/intrusive_tree.h"
#include "qvcommdb/module.h"
#include "qvcommdb/object_arena.h"
#include "qvcommdb/value_records.h"

namespace qv::db {

class DBNode;

// The name of every tree's root, the store file's top element.
inline constexpr char kRootNodeName[] = "QVCDB:QVCommDB";

// The manager that owns a tree, as its nodes and the store's text see it: the access that a
// node's Open begins and its Close ends (nested; the outermost ones load and save), and the root
// that a loaded text goes into.
class TreeOwner {
public:
    virtual HRESULT OpenStore(ULONG request) = 0;
    virtual HRESULT CloseStore() = 0;
    virtual DBNode* root() const = 0;
    // The root, made when missing (borrowed).
    virtual DBNode* GetOrMakeRoot() = 0;
    // Size of the store text last loaded or composed: room to reserve for the next save.
    size_t text_size_hint() const { return text_size_hint_; }
    void set_text_size_hint(size_t size) const { text_size_hint_ = size; }

    // The saved text: the store text that the nodes' saved ranges (DBNode::saved_*) point into,
    // the file as this tree last loaded it or saved it. A range counts only while its epoch is
    // the owner's; forgetting the saved text starts a new epoch, so that no range counts.
    uint8_t saved_epoch() const { return saved_epoch_; }
    size_t saved_size() const { return saved_size_; }
    void set_saved_size(size_t size) { saved_size_ = size; }
    void ForgetSavedText();

    // Where new nodes and values are made: the tree's arena while a load of a large text merges
    // it (MergeStoreText), else null (the heap). When the load ends, the arena gives back the
    // memory it did not use.
    ObjectArena* object_arena() { return arena_in_use_ ? &arena_ : nullptr; }
    void UseObjectArena(bool on) {
        if (arena_in_use_ && !on) arena_.Trim();
        arena_in_use_ = on;
    }

protected:
    ~TreeOwner() = default;

private:
    ObjectArena arena_;  // goes after the tree, whose objects may stay with clients
    bool arena_in_use_ = false;
    mutable size_t text_size_hint_ = 0;
    uint8_t saved_epoch_ = 1;  // never 0, which no range has
    size_t saved_size_ = 0;
};

enum class NodeState : uint8_t {
    Refused = 0,    // an open without the write bit was refused
    Deleted = 1,    // removed by DeleteNode; left out when the tree is saved
    New = 2,        // made by CreateNode, neither loaded nor opened since
    Loaded = 3,     // met by the last load of the store file
    Closed = 4,     // closed by Close or Cancel
    OpenRead = 5,   // opened with the read bit and without the write bit
    OpenWrite = 6,  // opened with the write bit
};

// Elements nest at most this deep in a store file (the root is level 1); the loader skips
// deeper ones, so nodes deeper than this are not made either.
inline constexpr int kMaxNodeDepth = 99;

// Which names a node or value may be made with: the store file writes names unchanged, so a new
// name must be one that any XML parser reads back (UTF-8, the XML name grammar); a name read
// from a store file needs only to be one the file's own reader took, so that nothing it holds
// is dropped; a name that the reader of a saved text took already passed that test (kTaken).
enum class NameRule { kNew, kFromFile, kTaken };
bool IsValidName(std::string_view name, NameRule rule = NameRule::kNew);

class DBNode final : public platform::ComObject<DBNode, IDBNode, IID_IDBNode> {
public:
    // A new node with a count of 1, the reference of whoever holds it in the tree.
    static DBNode* Create(std::string_view name, TreeOwner* owner, int depth);

    std::string_view name() const { return std::string_view(reinterpret_cast<const char*>(this + 1), name_length_); }
    std::string_view TreeKey() const { return name(); }
    NodeState state() const { return static_cast<NodeState>(state_); }
    // A node that is deleted or comes back changes what its parent writes.
    void set_state(NodeState s) {
        if ((s == NodeState::Deleted) != (state() == NodeState::Deleted)) MarkChanged();
        state_ = static_cast<uint8_t>(s) & 0x3F;
    }
    int depth() const { return depth_; }

    const IntrusiveTree<DBNode>& children() const { return children_; }
    uint32_t child_count() const { return child_count_; }
    DBNode* FindChild(std::string_view name) const { return children_.Find(name); }

    // The values: each kept as a record (ValueRecords) until a client asks for its object, which
    // the node then holds for as long as the value stays (a client may keep the pointer
    // borrowed); every name is in one of the two.
    uint32_t value_count() const { return value_records_.size() + value_objects_.size(); }
    bool has_values() const { return !value_records_.empty() || !value_objects_.empty(); }
    // Calls f(const ValueEntry&) for every value in name order. f must not change the values.
    template <class F>
    void ForEachValue(F&& f) const;
    // The value of that name, without making its object; false when there is none.
    bool FindValueEntry(std::string_view name, ValueEntry* entry) const;
    // The object of the value of that name (borrowed; made from its record when it has none), or
    // null when there is none.
    DBValue* FindValue(std::string_view name);
    // The child of that name, made when missing (borrowed). Fails with E_FAIL for a name the
    // rule refuses (the child cannot be made) and E_INVALIDARG for a node deeper than
    // kMaxNodeDepth.
    HRESULT GetOrMakeChild(std::string_view name, DBNode** child, NameRule rule = NameRule::kNew);
    // The object of the value of that name, made with empty text when missing (borrowed); E_FAIL
    // for a name that is refused.
    HRESULT GetOrMakeValue(std::string_view name, DBValue** value);
    // Sets the text of the value of that name, made when missing: for the loader. False for a
    // name that is refused.
    bool PutValue(std::string_view name, std::string_view text, EscapeMark mark = EscapeMark::kUnknown,
                  NameRule rule = NameRule::kFromFile);
    // The same for all the values of an element, in one block when the node has none yet and
    // their names rise; false at the first name that is refused (the values before it are set).
    bool PutValues(const ValueEntry* entries, size_t count, NameRule rule = NameRule::kFromFile);
    // The first value whose name sorts after `after` (null: the first value): its name, and its
    // object when `object` is not null. False when there is none.
    bool NextValue(const std::string* after, std::string* name, DBValue** object);
    // The path walk: the last node of the path, made as needed below this one (owned).
    HRESULT WalkPath(std::string_view path, DBNode** result);

    // Null for the root, and once the tree lets the node go.
    DBNode* parent() const { return (up_ & 1) ? nullptr : reinterpret_cast<DBNode*>(up_); }
    // The manager whose tree holds the node, held by the root: null once the tree lets the node go.
    TreeOwner* manager() const {
        const DBNode* n = this;
        while (DBNode* p = n->parent()) n = p;
        return (n->up_ & 1) ? reinterpret_cast<TreeOwner*>(n->up_ & ~uintptr_t{1}) : nullptr;
    }

    // Where the node's element lies in the saved text (TreeOwner): its offset from the start of
    // its parent's element (the root's: from the start of the text) and its length; the length
    // is 0 once the subtree changed. A save copies the element of a node whose range counts and
    // whose length is not 0 instead of composing it. The node and every ancestor lose their
    // length at any change that alters what the node writes, so that a node that is written
    // and has no length never has an ancestor with one.
    uint32_t saved_offset() const { return saved_offset_; }
    uint32_t saved_length() const { return saved_length_; }
    uint8_t saved_epoch() const { return saved_epoch_; }
    void SetSaved(uint32_t offset, uint32_t length, uint8_t epoch) {
        saved_offset_ = offset;
        saved_length_ = length;
        saved_epoch_ = epoch;
    }
    void ForgetSaved() { saved_epoch_ = 0; }
    // What this node writes changed: it and its ancestors are composed again at the next save.
    void MarkChanged() {
        saved_length_ = 0;
        for (DBNode* n = parent(); n && n->saved_length_ != 0; n = n->parent()) n->saved_length_ = 0;
    }

    // Takes every child of `other`, a node apart from the tree whose children all sort after this
    // node's, as its own (the loader reads a part of a text into such a node).
    void TakeChildrenOf(DBNode& other);

    // Gives up the subtree at the manager's teardown: every descendant once, children
    // before their parent, and leaves this node without children or manager.
    void ReleaseSubtree();

    // IUnknown
    // IDBNode
    HRESULT STDMETHODCALLTYPE GetName(BSTR* pName) override;
    HRESULT STDMETHODCALLTYPE GetValue(BSTR Name, IDBValue** ppValue) override;
    HRESULT STDMETHODCALLTYPE AddValue(BSTR Name, IDBValue** ppValue) override;
    HRESULT STDMETHODCALLTYPE CreateNode(BSTR Path, IDBNode** ppNode) override;
    HRESULT STDMETHODCALLTYPE Open(ULONG AccessType) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE DeleteValue(BSTR Name) override;
    HRESULT STDMETHODCALLTYPE Cancel() override;
    HRESULT STDMETHODCALLTYPE GetDWord(BSTR Name, ULONG* pVal) override;
    HRESULT STDMETHODCALLTYPE GetString(BSTR Name, BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE GetInterface(BSTR Name, IDBNode** ppVal) override;
    HRESULT STDMETHODCALLTYPE GetBlob(BSTR Name, ULONG* pSize, unsigned char** ppBlob) override;
    HRESULT STDMETHODCALLTYPE SetDWord(BSTR Name, ULONG Val) override;
    HRESULT STDMETHODCALLTYPE SetString(BSTR Name, BSTR Val) override;
    HRESULT STDMETHODCALLTYPE SetInterface(BSTR Name, IDBNode* ppVal) override;
    HRESULT STDMETHODCALLTYPE SetBlob(BSTR Name, ULONG Size, unsigned char* pBlob) override;
    HRESULT STDMETHODCALLTYPE EnumValues(IDBEnumNode** ppEnum) override;
    HRESULT STDMETHODCALLTYPE EnumChildren(IDBEnumNode** ppEnum) override;
    HRESULT STDMETHODCALLTYPE DeleteNode() override;

    // Made only by Create, in one allocation with its name, from the heap or the owner's arena.
    static void* operator new(size_t) = delete;
    static void operator delete(DBNode* node, std::destroying_delete_t) {
        const bool in_arena = node->in_arena_;
        node->~DBNode();
        ObjectArena::Release(node, in_arena);
    }

private:
    // The members are ordered to leave no holes: a node is one of the many objects of a tree.
    uint32_t name_length_;

public:
    // Links of the parent's map of children.
    DBNode* tree_left = nullptr;
    DBNode* tree_right = nullptr;

private:
    DBNode(std::string_view name, TreeOwner* owner, int depth);
    ~DBNode();
    // Takes a value object into the map of objects, or a child into the map of children, at the
    // place the map found for its name.
    void Adopt(DBValue* value, const IntrusiveTree<DBValue>::Place& place);
    void Adopt(DBNode* child, const IntrusiveTree<DBNode>::Place& place);
    // Where the values a load sets are made: the manager's arena while it loads a large text.
    ObjectArena* object_arena() const {
        TreeOwner* const owner = manager();
        return owner ? owner->object_arena() : nullptr;
    }
    // The object of a value that is a record: made from it, and the record taken out.
    DBValue* MakeValueObject(const ValueEntry& entry);

    IntrusiveTree<DBValue> value_objects_;  // one reference to each; mostly empty
    IntrusiveTree<DBNode> children_;        // one reference to each child
    ValueRecords value_records_;
    // The parent; for the root, its manager with the low bit set; 0 once the tree lets the node
    // go. (The name lies right behind the node.)
    uintptr_t up_;
    uint32_t saved_offset_ = 0;
    uint32_t saved_length_ = 0;
    uint32_t child_count_ = 0;
    friend class platform::ComObject<DBNode, IDBNode, IID_IDBNode>;

public:
    int8_t tree_height = 1;

private:
    uint8_t depth_ : 7;
    bool in_arena_ : 1 = false;
    uint8_t state_ : 6 = static_cast<uint8_t>(NodeState::New);
    // The read and write bits of every access type the node was ever opened with.
    uint8_t access_ : 2 = 0;
    uint8_t saved_epoch_ = 0;
    [[no_unique_address]] ModuleObjectToken token_;
};

template <class F>
void DBNode::ForEachValue(F&& f) const {
    ValueRecords::Cursor records = value_records_.cursor();
    ValueEntry record;
    bool have = records.Next(&record);
    value_objects_.ForEach([&](const DBValue* v) {
        const ValueEntry object{v->name(), v->text(), v->text_needs_escape()};
        for (; have && NameBefore(record.name, object.name); have = records.Next(&record)) f(record);
        f(object);
    });
    for (; have; have = records.Next(&record)) f(record);
}

// The enumerator walks the node's live map, with no copy of it: its cursor is the name of the
// entry it handed out last, so entries added after the cursor are met and a removed entry
// cannot leave it dangling. It keeps the node alive while it exists.
class DBEnumNode final : public platform::ComObject<DBEnumNode, IDBEnumNode, IID_IDBEnumNode> {
public:
    enum class Kind { Values, Children };
    // A new enumerator with a count of 1, owned by the caller.
    static DBEnumNode* Create(DBNode* node, Kind kind);

    HRESULT STDMETHODCALLTYPE GetCount(ULONG* pCount) noexcept override;
    HRESULT STDMETHODCALLTYPE NextIUnknown(IUnknown** ppVal) override;
    HRESULT STDMETHODCALLTYPE Next(BSTR* pName) override;

private:
    DBEnumNode(DBNode* node, Kind kind);
    ~DBEnumNode();
    // Moves the cursor to the next entry (its name in last_) and hands out its object when
    // `entry` is not null; false at the end.
    bool Advance(IUnknown** entry);

    DBNode* node_;
    Kind kind_;
    bool started_ = false;
    std::string last_;
    friend class platform::ComObject<DBEnumNode, IDBEnumNode, IID_IDBEnumNode>;
    ModuleObjectToken token_;
};

}  // namespace qv::db
