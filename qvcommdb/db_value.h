// DBValue: one named text value of a node.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/com_object.h"
#include "platform/ref_count.h"
#include "qvcomm/qvcommdb.h"
#include "qvcommdb/module.h"
#include "qvcommdb/object_arena.h"

namespace qv::db {

class DBNode;
// What is known of a text being set: whether it holds a byte that the store file writes as a
// reference (a reader of the file knows it from the bytes it read), or nothing (the text is
// looked at).
enum class EscapeMark : uint8_t { kUnknown, kPlain, kNeedsEscape };
inline EscapeMark MarkOf(bool needs_escape) { return needs_escape ? EscapeMark::kNeedsEscape : EscapeMark::kPlain; }
// Tells the node that what it writes changed (DBNode::MarkChanged).
void MarkNodeChanged(DBNode* node);

class DBValue final : public platform::ComObject<DBValue, IDBValue, IID_IDBValue> {
public:
    // A new value with a count of 1, the reference of the node that holds it; made in `arena`
    // when one is given. The caller counts the change (TreeChanged) when the value is new.
    static DBValue* Create(std::string_view name, std::string_view text = {}, ObjectArena* arena = nullptr,
                           EscapeMark mark = EscapeMark::kUnknown);

    std::string_view name() const { return std::string_view(block_ + 8, Length(0)); }
    std::string_view text() const { return std::string_view(block_ + 8 + Length(0) + 1, Length(4) & ~kEscapeFlag); }
    // True when the text holds a byte that the store file writes as a reference; known
    // from when the text was set, so that a save copies plain texts whole.
    bool text_needs_escape() const { return (Length(4) & kEscapeFlag) != 0; }
    void SetText(std::string_view text, EscapeMark mark = EscapeMark::kUnknown);
    std::string_view TreeKey() const { return name(); }
    // The node whose map holds the value (null once it is taken out), told of changes.
    void set_node(DBNode* node) { node_ = node; }

    // GetDWord of a value with that text.
    static HRESULT ReadDWord(std::string_view text, ULONG* pValue) noexcept;

    // IDBValue
    HRESULT STDMETHODCALLTYPE GetDWord(ULONG* pValue) noexcept override;
    HRESULT STDMETHODCALLTYPE GetString(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE GetName(BSTR* pName) override;
    HRESULT STDMETHODCALLTYPE GetType(QVDB_Type* pType) noexcept override;
    HRESULT STDMETHODCALLTYPE GetInterface(IDBNode** pNode) noexcept override;
    HRESULT STDMETHODCALLTYPE GetBlob(ULONG* pSize, unsigned char** ppBlob) override;
    HRESULT STDMETHODCALLTYPE SetDWord(ULONG Value) override;
    HRESULT STDMETHODCALLTYPE SetString(BSTR Val) override;
    HRESULT STDMETHODCALLTYPE SetInterface(BSTR Name, IDBNode* ppVal) noexcept override;
    HRESULT STDMETHODCALLTYPE SetBlob(BSTR Name, ULONG Size, unsigned char* pBlob) override;

private:
    uint32_t room_size_;  // bytes behind the object (first: it fills the base's padding)

public:
    // Links of the node's map of values.
    DBValue* tree_left = nullptr;
    DBValue* tree_right = nullptr;

    // Made only by Create, in one allocation with its first block, from the heap or an arena.
    static void* operator new(size_t) = delete;
    static void operator delete(DBValue* value, std::destroying_delete_t) {
        const bool in_arena = value->in_arena_;
        value->~DBValue();
        ObjectArena::Release(value, in_arena);
    }

private:
    DBValue(std::string_view name, std::string_view text, uint32_t room, EscapeMark mark);
    ~DBValue();

    // Name and text in one block: [name length][text length][name]\0[text]\0, 32-bit lengths;
    // the top bit of the text length marks a text that needs escaping. The first block lies
    // right behind the object, in the same allocation; a later text that does not fit there gets
    // a block of its own.
    static size_t BlockSize(std::string_view name, std::string_view text);
    // Writes the text (and its length) behind the name already in `block`.
    static void WriteText(char* block, size_t name_size, std::string_view text, EscapeMark mark);
    char* room() { return reinterpret_cast<char*>(this + 1); }
    static constexpr uint32_t kEscapeFlag = 0x80000000u;
    uint32_t Length(int at) const {
        uint32_t v;
        std::memcpy(&v, block_ + at, sizeof v);
        return v;
    }

    char* block_;         // room(), or a block of its own
    DBNode* node_ = nullptr;
    friend class platform::ComObject<DBValue, IDBValue, IID_IDBValue>;

public:
    int8_t tree_height = 1;

private:
    uint8_t type_ = QVDB_Type_NONE;  // never changed: every value is untyped text
    bool in_arena_ = false;
    [[no_unique_address]] ModuleObjectToken token_;
};

// The one blob buffer of the process: every GetBlob resizes and overwrites it.
unsigned char* FillBlobBuffer(std::string_view base64_text, ULONG* size);

}  // namespace qv::db
