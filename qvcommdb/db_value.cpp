/*
 * DBValue keeps its name and text in one block: a 4-byte name length, a 4-byte text length whose
 * kEscapeFlag bit records whether the text needs escaping, then the name and the text, each ending
 * in a zero byte. The block first lies in the room allocated right behind the object, which Create
 * sizes for it. SetText moves the block to the heap when a longer text no longer fits, and back
 * into the room when a later one does. The typed getters and setters read and write that one text:
 * a DWord as its signed decimal digits, a blob as base64. Each text change calls TreeChanged and,
 * when the value has a node, MarkNodeChanged on it.
 */
#include "qvcommdb/db_value.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/com_boundary.h"
#include "qvcommdb/base64.h"
#include "qvcommdb/byte_scan.h"
#include "qvcommdb/parse_dword.h"
#include "qvcommdb/tree_generation.h"

namespace qv::db {

namespace {
// One buffer is shared by every call, so the pointer GetBlob hands out stays valid only until the
// next blob is read.
std::vector<unsigned char>& BlobBuffer() {
    static std::vector<unsigned char> buffer;
    return buffer;
}
}  // namespace

unsigned char* FillBlobBuffer(std::string_view base64_text, ULONG* size) {
    auto& buffer = BlobBuffer();
    const std::vector<unsigned char> bytes = Base64Decode(std::string(base64_text));
    buffer.assign(bytes.begin(), bytes.end());  // in place while it fits
    *size = static_cast<ULONG>(buffer.size());
    return buffer.data();
}

size_t DBValue::BlockSize(std::string_view name, std::string_view text) {
    // Each length must stay below kEscapeFlag because the text length shares its word with that
    // bit. Example: name "ab" and text "xyz" give 8 + 2 + 1 + 3 + 1 = 15 bytes.
    if (text.size() >= kEscapeFlag || name.size() >= kEscapeFlag) throw std::length_error("value text too long");
    return 8 + name.size() + 1 + text.size() + 1;
}

void DBValue::WriteText(char* block, size_t name_size, std::string_view text, EscapeMark mark) {
    // kUnknown scans the text; any other mark decides without a scan.
    const bool escape = mark == EscapeMark::kUnknown ? NeedsEscape(text) : mark == EscapeMark::kNeedsEscape;
    const uint32_t t = static_cast<uint32_t>(text.size()) | (escape ? kEscapeFlag : 0);
    std::memcpy(block + 4, &t, 4);
    char* p = block + 8 + name_size + 1;
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
}

DBValue::DBValue(std::string_view name, std::string_view text, uint32_t room, EscapeMark mark)
    : ComObject(1), room_size_(room), block_(this->room()) {
    const uint32_t n = static_cast<uint32_t>(name.size());
    std::memcpy(block_, &n, 4);
    std::memcpy(block_ + 8, name.data(), name.size());
    block_[8 + name.size()] = '\0';
    WriteText(block_, name.size(), text, mark);
}

DBValue::~DBValue() {
    if (block_ != room()) delete[] block_;
}

DBValue* DBValue::Create(std::string_view name, std::string_view text, ObjectArena* arena, EscapeMark mark) {
    const size_t size = BlockSize(name, text);
    bool in_arena = false;
    void* memory = ObjectArena::AllocateIn(arena, sizeof(DBValue) + size, &in_arena);
    // Where the memory came from is recorded after construction, because AllocateIn reports it
    // only then.
    DBValue* value = ::new (memory) DBValue(name, text, static_cast<uint32_t>(size), mark);
    value->in_arena_ = in_arena;
    return value;
}

void DBValue::SetText(std::string_view text, EscapeMark mark) {
    // An unchanged text returns here, so neither the tree nor the node is marked changed.
    if (text == this->text()) return;
    const std::string_view name = this->name();
    const size_t size = BlockSize(name, text);
    // Example: the room holds 15 bytes for "ab"/"xyz". A 5-byte text needs 17 and goes to the
    // heap, and a later 2-byte text (14) moves back into the room.
    if (size <= room_size_) {
        // Back into the room behind the object (the name moves there first when it is not).
        if (block_ != room()) {
            // Only the lengths and the name are copied; WriteText then rewrites the text length
            // and the text.
            std::memcpy(room(), block_, 8 + name.size() + 1);
            delete[] block_;
            block_ = room();
        }
    } else {
        char* own = new char[size];
        std::memcpy(own, block_, 8 + name.size() + 1);
        if (block_ != room()) delete[] block_;
        block_ = own;
    }
    WriteText(block_, name.size(), text, mark);
    TreeChanged();
    if (node_) MarkNodeChanged(node_);
}

HRESULT DBValue::ReadDWord(std::string_view text, ULONG* pValue) noexcept {
    if (!pValue) return E_POINTER;
    // An empty text fails rather than reading as zero.
    if (text.empty()) return E_FAIL;
    *pValue = ParseDWord(text);
    return S_OK;
}

HRESULT DBValue::GetDWord(ULONG* pValue) noexcept { return ReadDWord(text(), pValue); }

HRESULT DBValue::GetString(BSTR* pVal) {
    return platform::Guarded([&] {
        if (!pVal) return E_POINTER;
        if (text().empty()) return E_FAIL;
        *pVal = platform::AnsiToBstr(text());
        return *pVal ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT DBValue::GetName(BSTR* pName) {
    return platform::Guarded([&] {
        if (!pName) return E_POINTER;
        *pName = platform::AnsiToBstr(name());
        return *pName ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT DBValue::GetType(QVDB_Type* pType) noexcept {
    if (!pType) return E_POINTER;
    *pType = static_cast<QVDB_Type>(type_);
    return S_OK;
}

HRESULT DBValue::GetInterface(IDBNode**) noexcept { return S_OK; }

HRESULT DBValue::GetBlob(ULONG* pSize, unsigned char** ppBlob) {
    return platform::Guarded([&] {
        if (!pSize || !ppBlob) return E_POINTER;
        *ppBlob = FillBlobBuffer(text(), pSize);
        return S_OK;
    });
}

HRESULT DBValue::SetDWord(ULONG Value) {
    return platform::Guarded([&] {
        // The cast makes values above 0x7FFFFFFF store as negative decimals, e.g. 4294967295 as
        // "-1".
        SetText(std::to_string(static_cast<int32_t>(Value)));
        return S_OK;
    });
}

HRESULT DBValue::SetString(BSTR Val) {
    return platform::Guarded([&] {
        if (!Val) return E_INVALIDARG;
        SetText(platform::BstrToAnsi(Val));
        return S_OK;
    });
}

HRESULT DBValue::SetInterface(BSTR, IDBNode*) noexcept { return S_OK; }

HRESULT DBValue::SetBlob(BSTR, ULONG Size, unsigned char* pBlob) {
    return platform::Guarded([&] {
        // A null pointer is accepted only with Size 0, which encodes no bytes.
        if (Size != 0 && !pBlob) return E_POINTER;
        SetText(Base64Encode(pBlob, Size));
        return S_OK;
    });
}

}  // namespace qv::db
